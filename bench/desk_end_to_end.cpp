// bench-deps: kr-api kr_asio GTest::gtest PkgConfig::KR_XCB_BENCH kr-test-support
// Two whole computers as the end-to-end tests build them (each a network namespace on one veth
// pair, with its own Xvfb and focused window, its own bus with logind and UPower, and korvaned
// run as the test user; paired with `korvane pair`, input moved to beta with `korvane move`),
// measured in one run:
// - a key pressed on alpha's own keyboard to its KeyPress in beta's window, over 1,000 keys,
//   beside its two floors, one of each before each key: a raw UDP datagram's one-way time over
//   the same veth pair and a key typed with XTest straight into beta's X server to its KeyPress.
//   The median and 99th percentile of each, the key's against the sum of the floors (goal: at
//   most twice), and the key's path cut at the points that show outside korvaned: the raw key
//   press alpha's X server hands out (to korvaned's grab and to a client of the bench's alike),
//   its datagram leaving alpha's end of the veth pair and reaching beta's, stamped by the
//   kernel and seen by a packet socket on each end, and the raw key press beta's X server hands
//   out once it has the injector's XTest request;
// - the same keys and floors again while an 8 GiB file moves from alpha to beta with
//   `korvane files send`, its files connection beside the link's (the path not cut: the key's
//   datagrams are not told apart from the file's on the veth pair);
// - alpha's own mouse moving 1,000 times a second for 10 s: the relative motion that arrives on
//   beta's X server, summed, beside the sum that was sent. The totals must be equal. After it,
//   the delays korvaned's own status shows: alpha's pointer sent, beta's pointer taken.
// Every process runs on this one machine, so the steady clock is the same in all of them.
// Needs root (network namespaces) and the test user korvane-test; says so and skips otherwise.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kr_test/computer.hpp"
#include "kr_test/file_pattern.hpp"
#include "kr_test/files_desk.hpp"
#include "kr_test/status_line.hpp"
#include "own_devices.hpp"
#include "veth_tap.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane_e2e::TwoComputers;
using korvane_e2e::keys::kA;
using kr_bench::OwnDevices;
using kr_input::testing::key_down;
using kr_input::testing::key_up;

constexpr int kKeys = 1'000;
constexpr int kWarmUpKeys = 20;
constexpr auto kArrivalLimit = 10s;  // a key or datagram not there by then is lost
constexpr int kMovesPerSecond = 1'000;
constexpr int kMoveSeconds = 10;
// The motion goes round a circle while it drifts, so beta's pointer stays clear of its
// screen's edges and the totals are not zero.
constexpr double kCircleRadius = 80;
constexpr int kMovesPerCircle = 500;
constexpr int kDriftX = 150, kDriftY = -100;
// Once every move is sent, how long beta may stay without more motion before its total counts.
constexpr auto kMotionQuiet = 3s;

// A file this large moves from alpha to beta beside the keys of BM_KeyAcrossDeskBesideFiles:
// longer than the keys take, at the pace files move.
constexpr std::uint64_t kFileBeside = 8ull << 30;

// The desk the benchmarks run on and the user its korvaneds run as, set up once by main.
TwoComputers* g_desk = nullptr;
const kr_test::TestUser* g_user = nullptr;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// The sample at rank max(1, ⌈n × per_mille / 1000⌉) of the sorted samples.
double percentile(std::vector<double> samples, std::size_t per_mille) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const std::size_t rank = std::max<std::size_t>(1, (n * per_mille + 999) / 1000);
  return samples[rank - 1];
}

// One UDP socket in each namespace of the desk's veth pair, each connected to the other.
class VethUdp {
 public:
  explicit VethUdp(const kr_link::testing::NetnsPair& net) {
    net.run_in(0, [&] { a_ = bound(kr_link::testing::NetnsPair::address(0)); });
    net.run_in(1, [&] { b_ = bound(kr_link::testing::NetnsPair::address(1)); });
    ok_ = a_ >= 0 && b_ >= 0 && join(a_, b_) && join(b_, a_);
  }
  ~VethUdp() {
    if (a_ >= 0) ::close(a_);
    if (b_ >= 0) ::close(b_);
  }
  VethUdp(const VethUdp&) = delete;
  VethUdp& operator=(const VethUdp&) = delete;

  bool ok() const { return ok_; }
  std::vector<std::uint16_t> ports() const { return {port(a_), port(b_)}; }

  // Sends one datagram from alpha's side; its one-way time to beta's side, or none when lost.
  std::optional<Clock::duration> one_way(std::uint32_t seq) {
    const auto sent = Clock::now();
    if (::send(a_, &seq, sizeof seq, 0) != static_cast<ssize_t>(sizeof seq)) return std::nullopt;
    for (;;) {
      pollfd p{b_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(sent + kArrivalLimit -
                                                                              Clock::now());
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      std::uint32_t got = 0;
      if (::recv(b_, &got, sizeof got, 0) == static_cast<ssize_t>(sizeof got) && got == seq) {
        return Clock::now() - sent;
      }
    }
  }

 private:
  static int bound(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  static std::uint16_t port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
    return ntohs(addr.sin_port);
  }
  static bool join(int from, int to) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    return ::getsockname(to, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
           ::connect(from, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }

  int a_ = -1;
  int b_ = -1;
  bool ok_ = false;
};

// The raw events an X server reports, from every device, read on a thread of its own while the
// value lives: the relative motion summed, and the time each key press was read. Raw events
// reach every client that asks, grab or no grab, as the X server hands the event to the client
// holding the grab (korvaned's capture), so a raw key press read here marks that hand-over.
class RawEvents {
 public:
  explicit RawEvents(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
    if (!xi || !xi->present) return;
    xi_ = xi->major_opcode;
    std::free(xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } mask = {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
              XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    xcb_generic_error_t* e =
        xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root, 1, &mask.head));
    if (e) {
      std::free(e);
      return;
    }
    ok_ = true;
    thread_ = std::thread([this] { read(); });
  }
  ~RawEvents() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(c_);
  }
  RawEvents(const RawEvents&) = delete;
  RawEvents& operator=(const RawEvents&) = delete;

  bool ok() const { return ok_; }

  struct Total {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint64_t events = 0;
    Clock::time_point last{};
  };
  Total total() {
    std::lock_guard l(mu_);
    Total t = total_;
    t.x = std::llround(x_);
    t.y = std::llround(y_);
    return t;
  }
  // When each raw key press was read, in order.
  std::vector<Clock::time_point> key_presses() {
    std::lock_guard l(mu_);
    return key_presses_;
  }

 private:
  void read() {
    while (!stop_) {
      xcb_generic_event_t* e = xcb_poll_for_event(c_);
      if (!e) {
        if (xcb_connection_has_error(c_)) return;
        pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      const auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
      if ((e->response_type & 0x7f) == XCB_GE_GENERIC && ge->extension == xi_) {
        if (ge->event_type == XCB_INPUT_RAW_MOTION) {
          add(reinterpret_cast<xcb_input_raw_motion_event_t*>(e));
        } else if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS) {
          const auto now = Clock::now();
          std::lock_guard l(mu_);
          key_presses_.push_back(now);
        }
      }
      std::free(e);
    }
  }
  void add(xcb_input_raw_motion_event_t* r) {
    const std::uint32_t* mask = xcb_input_raw_button_press_valuator_mask(
        reinterpret_cast<xcb_input_raw_button_press_event_t*>(r));
    const xcb_input_fp3232_t* values = xcb_input_raw_button_press_axisvalues_raw(
        reinterpret_cast<xcb_input_raw_button_press_event_t*>(r));
    const int count = xcb_input_raw_button_press_axisvalues_raw_length(
        reinterpret_cast<xcb_input_raw_button_press_event_t*>(r));
    double d[2] = {0, 0};
    int n = 0;
    for (int axis = 0; axis < r->valuators_len * 32 && n < count; ++axis) {
      if (!(mask[axis / 32] & (1u << (axis % 32)))) continue;
      if (axis < 2) {
        d[axis] = static_cast<double>(values[n].integral) +
                  static_cast<double>(values[n].frac) / 4294967296.0;
      }
      ++n;
    }
    std::lock_guard l(mu_);
    x_ += d[0];
    y_ += d[1];
    ++total_.events;
    total_.last = Clock::now();
  }

  xcb_connection_t* c_;
  std::uint8_t xi_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  double x_ = 0;
  double y_ = 0;
  Total total_;
  std::vector<Clock::time_point> key_presses_;
  std::thread thread_;
};

// When a key was written to alpha's keyboard and when its KeyPress reached beta's window.
struct KeyTimes {
  Clock::time_point written;
  Clock::time_point pressed;
};

// Presses and releases A on alpha; the times of the press and of its KeyPress in beta's window,
// or none (with `error` set) when beta's window got something else or nothing.
std::optional<KeyTimes> key_across(OwnDevices& alpha, kr_input::testing::EventWindow& beta,
                                   std::string& error) {
  const auto written = Clock::now();
  if (!alpha.key(kA, true)) {
    error = "alpha's X server refused the key";
    return std::nullopt;
  }
  const auto down =
      beta.take(1, std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalLimit));
  const auto pressed = Clock::now();
  if (!alpha.key(kA, false)) {
    error = "alpha's X server refused the key's release";
    return std::nullopt;
  }
  const auto up =
      beta.take(1, std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalLimit));
  if (kr_input::testing::untimed(down) != std::vector{key_down(kA)} ||
      kr_input::testing::untimed(up) != std::vector{key_up(kA)}) {
    error = "beta's window did not get the key pressed and released";
    return std::nullopt;
  }
  return KeyTimes{written, pressed};
}

// XTest requests straight into beta's X server, as beta's injector types: the floor under the
// last hop of a key's path.
class DirectXTest {
 public:
  explicit DirectXTest(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
  ~DirectXTest() { xcb_disconnect(c_); }
  DirectXTest(const DirectXTest&) = delete;
  DirectXTest& operator=(const DirectXTest&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }

  // Presses and releases A; the time from the press's request to its KeyPress in `window`, or
  // none (with `error` set) when the window got something else or nothing.
  std::optional<Clock::duration> key(kr_input::testing::EventWindow& window, std::string& error) {
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kArrivalLimit);
    const auto sent = Clock::now();
    xcb_test_fake_input(c_, XCB_KEY_PRESS, kA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    const auto down = window.take(1, limit);
    const auto arrived = Clock::now();
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, kA, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(c_);
    const auto up = window.take(1, limit);
    if (kr_input::testing::untimed(down) != std::vector{key_down(kA)} ||
        kr_input::testing::untimed(up) != std::vector{key_up(kA)}) {
      error = "beta's window did not get the key typed straight into its X server";
      return std::nullopt;
    }
    return arrived - sent;
  }

 private:
  xcb_connection_t* c_;
};

// A key's path cut where it shows outside korvaned, in microseconds per key: alpha's X server
// (from the write to alpha's keyboard to the raw key press it hands out), alpha's korvaned (from
// there to the key's datagram leaving alpha's end of the veth pair), the veth (from there to
// beta's end), beta's korvaned (from there to the raw key press beta's X server hands out for
// the injector's XTest request) and beta's X server (from there to the KeyPress in the window).
struct Hops {
  std::vector<double> alpha_x, alpha, veth, beta, beta_x;
  std::size_t keys = 0;
  std::size_t late_reads = 0;          // raw key presses the bench read after the next point
  std::size_t alone = 0;               // keys whose datagram crossed with no other beside it
  std::vector<std::size_t> key_sizes;  // the payload sizes that mark a key's datagram
};

// Finds each key's datagram: one that left alpha after the key was written and reached beta
// before its KeyPress (the same bytes on both ends). A key mostly crosses alone, but an
// acknowledgement or a ping can cross beside it: the sizes that keys crossing alone had (each
// for at least one key in 20; the packet number's length varies) mark the key's among several.
Hops split_hops(const std::vector<KeyTimes>& keys, const std::vector<Clock::time_point>& handed,
                const std::vector<Clock::time_point>& injected,
                const std::vector<kr_bench::VethTap::Seen>& out,
                const std::vector<kr_bench::VethTap::Seen>& in) {
  std::unordered_map<std::uint64_t, Clock::time_point> reached;
  for (const auto& s : in) reached.emplace(s.hash, s.at);
  struct Candidate {
    Clock::time_point left, reached;
    std::size_t size;
  };
  std::vector<std::vector<Candidate>> found(keys.size());
  std::map<std::size_t, std::size_t> alone;  // payload size -> keys that crossed alone with it
  for (std::size_t k = 0; k < keys.size(); ++k) {
    for (const auto& s : out) {
      if (s.at < keys[k].written || s.at > keys[k].pressed) continue;
      const auto r = reached.find(s.hash);
      if (r != reached.end() && r->second <= keys[k].pressed) {
        found[k].push_back({s.at, r->second, s.size});
      }
    }
    if (found[k].size() == 1) ++alone[found[k][0].size];
  }
  Hops h;
  h.keys = keys.size();
  for (const auto& [size, count] : alone) {
    if (count * 20 >= keys.size()) h.key_sizes.push_back(size);
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    h.alone += found[k].size() == 1;
    const auto it = std::find_if(found[k].begin(), found[k].end(), [&](const Candidate& c) {
      return std::find(h.key_sizes.begin(), h.key_sizes.end(), c.size) != h.key_sizes.end();
    });
    if (it == found[k].end()) continue;
    // The raw key presses alpha's X server handed out for this key and beta's for the injected
    // one. The bench's client reads one on a thread of its own, which can wake after the next
    // point was seen (korvaned's capture sending the datagram, the window's KeyPress, both
    // written by the X server at the same step as the raw event): the hand-out was then no later
    // than that point, which stands for it.
    const auto raw = std::lower_bound(handed.begin(), handed.end(), keys[k].written);
    const auto typed = std::lower_bound(injected.begin(), injected.end(), it->reached);
    const auto alpha_x = raw == handed.end() ? it->left : std::min(*raw, it->left);
    const auto beta_x =
        typed == injected.end() ? keys[k].pressed : std::min(*typed, keys[k].pressed);
    h.late_reads += alpha_x == it->left;
    h.late_reads += beta_x == keys[k].pressed;
    h.alpha_x.push_back(micros(alpha_x - keys[k].written));
    h.alpha.push_back(micros(it->left - alpha_x));
    h.veth.push_back(micros(it->reached - it->left));
    h.beta.push_back(micros(beta_x - it->reached));
    h.beta_x.push_back(micros(keys[k].pressed - beta_x));
  }
  return h;
}

void print_spread(const char* what, const std::vector<double>& us) {
  std::printf("  %-74s %8.1f %8.1f\n", what, percentile(us, 500), percentile(us, 990));
}

// The key against its floors; judged against the goal of twice the floors only when `judged`.
void print_goal(const char* what, double key, double floors, bool judged) {
  const double ratio = floors > 0 ? key / floors : 0;
  const char* verdict = !judged                    ? "a figure, no goal"
                        : floors > 0 && ratio <= 2 ? "goal <= 2: met"
                                                   : "goal <= 2: not met";
  std::printf("  %s: key %.1f us, floors %.1f us, %.2fx (%s)\n", what, key, floors, ratio, verdict);
}

// Prints the key's path cut at the points that show outside korvaned.
void print_hops(const std::vector<KeyTimes>& times, RawEvents& handed, RawEvents& injected,
                kr_bench::VethTap& leaving, kr_bench::VethTap& arriving) {
  const Hops hops = split_hops(times, handed.key_presses(), injected.key_presses(), leaving.seen(),
                               arriving.seen());
  std::string sizes;
  for (const auto size : hops.key_sizes)
    sizes += (sizes.empty() ? "" : " or ") + std::to_string(size);
  std::printf(
      "A key's path, cut where it shows outside korvaned (us; %zu of %zu keys matched to their "
      "datagram, of %s bytes; %zu keys crossed with no other datagram; %zu raw key presses read "
      "after the next point, which stands for them):\n",
      hops.alpha.size(), hops.keys, sizes.empty() ? "no size" : sizes.c_str(), hops.alone,
      hops.late_reads);
  std::printf("  %-74s %8s %8s\n", "", "median", "p99");
  print_spread("written to alpha's keyboard -> alpha's X server hands out the key", hops.alpha_x);
  print_spread("hands out the key -> its datagram leaves alpha's veth end", hops.alpha);
  std::printf("    (alpha's korvaned: capture's read, engine, link's send)\n");
  print_spread("leaves alpha's veth end -> reaches beta's (the kernel)", hops.veth);
  print_spread("reaches beta's veth end -> beta's X server hands out the injected key", hops.beta);
  std::printf("    (beta's korvaned: link's receive, engine, injector's XTest call)\n");
  print_spread("hands out the injected key -> KeyPress in beta's window", hops.beta_x);
}

// A large file on its way from alpha to beta while this lives: sent with `korvane files send`
// and waited for until beta lists a gigabyte of it arrived, so that it moves at its own pace;
// cancelled at the end.
class FileOnItsWay {
 public:
  FileOnItsWay(TwoComputers& net, const kr_test::TestUser& user) : net_(net) {
    if (!kr_test::write_pattern(src_ / "big.bin", kFileBeside, 1)) {
      error_ = "cannot write the file to send";
      return;
    }
    src_.give_to(user);
    const auto sent = net.alpha.korvane({"files", "send", "beta", (src_ / "big.bin").string()});
    if (sent.status != 0) {
      error_ = "korvane files send: " + sent.out + sent.err;
      return;
    }
    std::string last;
    const auto line =
        korvane_e2e::files_line(net.beta, R"(from alpha: big\.bin \(.*\): [0-9.]+ GB of)", last);
    if (!line) {
      error_ = "the file sent to beta did not get going:\n" + last;
      return;
    }
    id_ = korvane_e2e::transfer_id(*line);
  }
  ~FileOnItsWay() {
    if (!id_.empty()) (void)net_.beta.korvane({"files", "cancel", id_});
  }
  FileOnItsWay(const FileOnItsWay&) = delete;
  FileOnItsWay& operator=(const FileOnItsWay&) = delete;

  const std::string& error() const { return error_; }
  // Beta's list of transfers now.
  std::string listing() const { return net_.beta.korvane({"files"}).out; }

 private:
  TwoComputers& net_;
  korvane_e2e::SourceFolder src_;
  std::string id_;
  std::string error_;
};

// A key pressed on alpha's keyboard to its KeyPress in beta's window, beside its floors; with
// `beside_files`, while a large file moves from alpha to beta. The key's path is cut into hops
// only without it: among the file's datagrams the key's are not told apart on the veth pair.
void keys_across_desk(benchmark::State& state, bool beside_files) {
  TwoComputers& net = *g_desk;
  OwnDevices alpha(net.alpha.display());
  DirectXTest beta_xtest(net.beta.display());
  VethUdp udp(net.net);
  if (!alpha.ok() || !beta_xtest.ok() || !udp.ok()) {
    state.SkipWithError(
        "no keyboard on alpha's X server, no XTest on beta's or no sockets on the veth pair");
    return;
  }
  // Datagrams from alpha's address to beta's on each end of the veth pair, but the bench's own
  // and mDNS's.
  std::vector<std::uint16_t> ignored = udp.ports();
  ignored.push_back(5353);
  const auto alpha_address = kr_link::testing::NetnsPair::address(0);
  const auto beta_address = kr_link::testing::NetnsPair::address(1);
  std::optional<kr_bench::VethTap> leaving, arriving;
  std::optional<RawEvents> handed, injected;
  std::optional<FileOnItsWay> file;
  if (beside_files) {
    file.emplace(net, *g_user);
    if (!file->error().empty()) {
      std::fprintf(stderr, "%s%s\n", file->error().c_str(), net.logs().c_str());
      state.SkipWithError(file->error().c_str());
      return;
    }
  } else {
    leaving.emplace(net.net, 0, alpha_address, beta_address, ignored);
    arriving.emplace(net.net, 1, alpha_address, beta_address, ignored);
    handed.emplace(net.alpha.display());
    injected.emplace(net.beta.display());
    if (!leaving->ok() || !arriving->ok() || !handed->ok() || !injected->ok()) {
      state.SkipWithError("no packet socket on the veth pair or no raw events from an X server");
      return;
    }
  }
  std::string error;
  for (int i = 0; i < kWarmUpKeys && error.empty(); ++i) {
    (void)udp.one_way(static_cast<std::uint32_t>(i));
    (void)beta_xtest.key(net.beta.window(), error);
    if (error.empty()) (void)key_across(alpha, net.beta.window(), error);
  }
  std::vector<double> keys, datagrams, xtests;
  std::vector<KeyTimes> times;
  keys.reserve(kKeys);
  datagrams.reserve(kKeys);
  xtests.reserve(kKeys);
  times.reserve(kKeys);
  std::uint32_t seq = kWarmUpKeys;
  for (auto _ : state) {
    if (!error.empty()) break;
    const auto datagram = udp.one_way(seq++);
    if (!datagram) {
      error = "a datagram was lost on the veth pair";
      break;
    }
    const auto xtest = beta_xtest.key(net.beta.window(), error);
    if (!xtest) break;
    const auto key = key_across(alpha, net.beta.window(), error);
    if (!key) break;
    datagrams.push_back(micros(*datagram));
    xtests.push_back(micros(*xtest));
    keys.push_back(micros(key->pressed - key->written));
    times.push_back(*key);
    state.SetIterationTime(std::chrono::duration<double>(key->pressed - key->written).count());
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s%s\n", error.c_str(), net.logs().c_str());
    state.SkipWithError(error.c_str());
    return;
  }
  const double key_median = percentile(keys, 500), key_p99 = percentile(keys, 990);
  const double udp_median = percentile(datagrams, 500), udp_p99 = percentile(datagrams, 990);
  const double xtest_median = percentile(xtests, 500), xtest_p99 = percentile(xtests, 990);
  state.counters["key_median_us"] = key_median;
  state.counters["key_p99_us"] = key_p99;
  state.counters["udp_median_us"] = udp_median;
  state.counters["udp_p99_us"] = udp_p99;
  state.counters["xtest_median_us"] = xtest_median;
  state.counters["xtest_p99_us"] = xtest_p99;

  if (beside_files) {
    std::printf("The same beside a file of %llu GiB on its way from alpha to beta (us):\n",
                static_cast<unsigned long long>(kFileBeside >> 30));
    std::printf("  %-74s %8s %8s\n", "", "median", "p99");
  } else {
    print_hops(times, *handed, *injected, *leaving, *arriving);
  }
  print_spread("whole: written to alpha's keyboard -> KeyPress in beta's window", keys);
  std::printf("Floors, in the same run:\n");
  print_spread("one raw UDP datagram one way over the same veth pair", datagrams);
  print_spread("XTest straight into beta's X server -> KeyPress in beta's window", xtests);
  print_goal("median vs the sum of the floors' medians", key_median, udp_median + xtest_median,
             !beside_files);
  print_goal("99th percentile vs the sum of the floors' 99th percentiles", key_p99,
             udp_p99 + xtest_p99, !beside_files);
  if (file) std::printf("Beta's transfers at the end:\n%s", file->listing().c_str());
  std::fflush(stdout);
}

void BM_KeyAcrossDesk(benchmark::State& state) {
  keys_across_desk(state, false);
}
BENCHMARK(BM_KeyAcrossDesk)->Iterations(kKeys)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KeyAcrossDeskBesideFiles(benchmark::State& state) {
  keys_across_desk(state, true);
}
BENCHMARK(BM_KeyAcrossDeskBesideFiles)
    ->Iterations(kKeys)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Where the pointer is after `i` moves of the circle-and-drift path, relative to its start.
std::pair<std::int32_t, std::int32_t> path_at(int i) {
  const double turn = 2 * std::numbers::pi * i / kMovesPerCircle;
  const double moves = kMovesPerSecond * kMoveSeconds;
  return {
      static_cast<std::int32_t>(
          std::lround(kCircleRadius * (std::cos(turn) - 1) + kDriftX * i / moves)),
      static_cast<std::int32_t>(std::lround(kCircleRadius * std::sin(turn) + kDriftY * i / moves))};
}

void BM_PointerMotionTotals(benchmark::State& state) {
  TwoComputers& net = *g_desk;
  OwnDevices alpha(net.alpha.display());
  RawEvents beta(net.beta.display());
  if (!alpha.ok() || !beta.ok()) {
    state.SkipWithError("no mouse on alpha's X server or no raw motion from beta's");
    return;
  }
  constexpr int kMoves = kMovesPerSecond * kMoveSeconds;
  constexpr auto kStep = std::chrono::microseconds(1'000'000 / kMovesPerSecond);
  std::int64_t sent_x = 0, sent_y = 0;
  int late = 0;
  std::string error;
  for (auto _ : state) {
    const auto start = Clock::now();
    for (int i = 0; i < kMoves; ++i) {
      const auto at = start + i * kStep;
      std::this_thread::sleep_until(at);
      if (Clock::now() - at > kStep) ++late;
      const auto [x0, y0] = path_at(i);
      const auto [x1, y1] = path_at(i + 1);
      if (!alpha.move(x1 - x0, y1 - y0)) {
        error = "alpha's X server refused a move";
        break;
      }
      sent_x += x1 - x0;
      sent_y += y1 - y0;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // Beta's total once it matches, or once beta has been quiet for a while.
  auto got = beta.total();
  for (const auto until = Clock::now() + 10 * kMotionQuiet; Clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    got = beta.total();
    if (got.x == sent_x && got.y == sent_y) break;
    if (got.events > 0 && Clock::now() - got.last > kMotionQuiet) break;
  }
  state.counters["moves_sent"] = kMoves;
  state.counters["moves_late"] = late;
  state.counters["sent_x"] = static_cast<double>(sent_x);
  state.counters["sent_y"] = static_cast<double>(sent_y);
  state.counters["arrived_x"] = static_cast<double>(got.x);
  state.counters["arrived_y"] = static_cast<double>(got.y);
  state.counters["beta_raw_events"] = static_cast<double>(got.events);
  if (error.empty() && (got.x != sent_x || got.y != sent_y)) {
    error = "the motion arriving on beta does not add up to what was sent";
  }
  if (!error.empty()) {
    std::fprintf(stderr, "%s: sent %lld,%lld, arrived %lld,%lld in %llu raw events%s\n",
                 error.c_str(), static_cast<long long>(sent_x), static_cast<long long>(sent_y),
                 static_cast<long long>(got.x), static_cast<long long>(got.y),
                 static_cast<unsigned long long>(got.events), net.logs().c_str());
    state.SkipWithError(error.c_str());
  }
}
BENCHMARK(BM_PointerMotionTotals)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

template <class Number>
std::string number_text(const std::optional<Number>& n) {
  return n ? std::to_string(*n) : "absent";
}

std::string spread_text(const std::optional<kr_api::Spread>& s) {
  if (!s) return "absent";
  return "p50 " + std::to_string(s->p50_us) + " us, p99 " + std::to_string(s->p99_us) + " us";
}

// The pointer's delays as korvaned's status reports them, beside the benchmark's own figures.
void print_status_delays(TwoComputers& net) {
  const auto alpha = kr_test::read_status(net.alpha.ask(R"({"op":"status"})"));
  const auto beta = kr_test::read_status(net.beta.ask(R"({"op":"status"})"));
  std::printf("korvaned's own status after the motion:\n");
  if (!alpha || !alpha->latency.pointer) {
    std::printf("  alpha latency.pointer: absent\n");
  } else {
    const auto& p = *alpha->latency.pointer;
    std::printf("  alpha latency.pointer to %s: wait %s; round_trip %s; total_us %s\n",
                p.to.c_str(), spread_text(p.wait).c_str(), spread_text(p.round_trip).c_str(),
                number_text(p.total_us).c_str());
  }
  if (!beta || !beta->latency.pointer_here) {
    std::printf("  beta latency.pointer_here: absent\n");
  } else {
    const auto& h = *beta->latency.pointer_here;
    std::printf("  beta latency.pointer_here from %s: wait %s; gap %s; per_second %s\n",
                h.from.c_str(), spread_text(h.wait).c_str(), spread_text(h.gap).c_str(),
                number_text(h.per_second).c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto user = kr_test::desk_bench_user("desk_end_to_end");
  if (!user) return 0;
  TwoComputers net(*user);
  // Started, paired by the command line and beta online on alpha; then input moved to beta.
  korvane_e2e::paired_desk(net);
  if (::testing::Test::HasFatalFailure()) {
    std::fprintf(stderr, "desk_end_to_end: the two computers did not start and pair\n");
    return 1;
  }
  if (const auto moved = korvane_e2e::move(net.alpha, net.beta); !moved.empty()) {
    std::fprintf(stderr, "desk_end_to_end: input did not move to beta: %s%s\n", moved.c_str(),
                 net.logs().c_str());
    return 1;
  }
  g_desk = &net;
  g_user = &*user;
  benchmark::RunSpecifiedBenchmarks();
  print_status_delays(net);
  benchmark::Shutdown();
  g_desk = nullptr;
  g_user = nullptr;
  return 0;
}
