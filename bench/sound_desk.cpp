// bench-deps: kr-api kr_asio GTest::gtest PkgConfig::KR_XCB_BENCH kr-test-support
// The delay korvane adds to sound between two whole computers, as the end-to-end tests build
// them (each a network namespace on one veth pair with a sound server of its own, korvaned run as
// the test user, paired with `korvane pair`). One probe, this program, holds a stream on each
// sound server (their sockets are paths, reachable from here): it writes a train of clicks into
// alpha's default sink and takes the time each arrives on the monitors of beta's sinks. For each
// playout mode (1 adaptive, the default; 2 game mode; 0 adaptive off) beta asks for alpha's sound,
// and while the clicks go through korvane to beta's default sink, a raw relay, recording alpha's
// default sink's monitor and writing a second sink of beta's with the same 10 ms fragment and 20 ms
// target, carries the same clicks: its delay is the yardstick, taken at the same moment on a
// machine as busy. Printed per mode: the median delay of each, the median of what korvane adds
// over the relay click by click, that figure over the buffer's depth, beta's status
// figures (depth_ms, total_us, dry) and the goal: added at most the depth + 10 ms. Needs root
// (network namespaces) and the test user korvane-test; says so and skips otherwise.

#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr_test/computer.hpp"
#include "kr_test/status_line.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using korvane_e2e::Computer;
using korvane_e2e::TwoComputers;

constexpr std::uint32_t kRate = 48'000;
constexpr std::size_t kChunkFrames = kRate / 100;  // 10 ms
constexpr int kClicks = 40;
constexpr int kChunksPerClick = 25;  // a click every 250 ms, far more than any delay here
constexpr std::size_t kClickFrames = 96;
constexpr std::int16_t kClickLevel = 16'000;
constexpr int kThreshold = 4'000;
constexpr double kPeriodUs = kChunksPerClick * 10'000.0;
constexpr double kGoalSlackMs = 10;
constexpr double kRelayMostUs = 30'000;  // the 20 ms target and one 10 ms fragment
// Beta's second sink, where the relay plays while korvane plays on its default one.
constexpr const char* kRelaySink = "relay48";

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "sound_desk: %s\n", why.c_str());
  std::exit(1);
}

double now_us() {
  return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count();
}

// One stream of the probe on a sound server: 16-bit samples at 48 kHz, a 10 ms fragment when
// recording and a 20 ms target when playing.
class Stream {
 public:
  Stream(const std::string& server, pa_stream_direction_t direction, const char* device,
         std::uint8_t channels)
      : bytes_per_frame_(2u * channels) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, channels};
    const auto chunk = static_cast<std::uint32_t>(kChunkFrames * bytes_per_frame_);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = 2 * chunk;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = chunk;
    attr.fragsize = chunk;
    int error = 0;
    s_ = pa_simple_new(server.c_str(), "korvane sound bench", direction, device, "clicks", &spec,
                       nullptr, &attr, &error);
    if (s_ == nullptr) die(std::string("no stream on ") + server + ": " + pa_strerror(error));
  }
  ~Stream() { pa_simple_free(s_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void write(const std::vector<std::int16_t>& samples) {
    int error = 0;
    if (pa_simple_write(s_, samples.data(), samples.size() * 2, &error) < 0) {
      die(std::string("a write failed: ") + pa_strerror(error));
    }
  }
  void read(std::vector<std::int16_t>& samples) {
    int error = 0;
    if (pa_simple_read(s_, samples.data(), samples.size() * 2, &error) < 0) {
      die(std::string("a read failed: ") + pa_strerror(error));
    }
  }
  // Microseconds until what was written plays, or since what is read was taken.
  double latency_us() {
    int error = 0;
    return static_cast<double>(pa_simple_get_latency(s_, &error));
  }

 private:
  pa_simple* s_ = nullptr;
  std::size_t bytes_per_frame_;
};

// Writes the click train into `computer`'s default sink; the time each click plays there.
std::vector<double> write_clicks(Computer& computer) {
  Stream out(computer.sound().address(), PA_STREAM_PLAYBACK, nullptr, 2);
  std::vector<double> sent;
  std::vector<std::int16_t> chunk(kChunkFrames * 2);
  // Silence first, so that the stream runs steadily before the first click.
  for (int i = 0; i < (kClicks + 2) * kChunksPerClick; ++i) {
    const bool click = i >= kChunksPerClick && i % kChunksPerClick == 0 && sent.size() < kClicks;
    std::fill(chunk.begin(), chunk.end(), 0);
    if (click) std::fill(chunk.begin(), chunk.begin() + kClickFrames * 2, kClickLevel);
    out.write(chunk);
    // The written chunk's end plays after the latency; the click begins it.
    if (click) sent.push_back(now_us() + out.latency_us() - 10'000);
  }
  return sent;
}

// Takes the time each click comes out of `computer`'s monitor `monitor` until `stop`.
class ClickEars {
 public:
  ClickEars(Computer& computer, const std::string& monitor)
      : in_(computer.sound().address(), PA_STREAM_RECORD, monitor.c_str(), 1),
        thread_([this] { listen(); }) {}
  ~ClickEars() { stop(); }
  std::vector<double> stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return arrived_;
  }

 private:
  void listen() {
    std::vector<std::int16_t> chunk(kChunkFrames);
    std::size_t quiet = 0;  // samples to pass over after a click
    while (!stop_) {
      in_.read(chunk);
      const double at = now_us();
      for (std::size_t j = 0; j < chunk.size(); ++j) {
        if (quiet > 0) {
          --quiet;
          continue;
        }
        if (std::abs(static_cast<int>(chunk[j])) < kThreshold) continue;
        const double behind = static_cast<double>(chunk.size() - j) * 1e6 / kRate;
        arrived_.push_back(at - in_.latency_us() - behind);
        quiet = kRate / 10;
      }
    }
  }

  Stream in_;
  std::atomic<bool> stop_{false};
  std::vector<double> arrived_;
  std::thread thread_;
};

// The delay of the click played on alpha at `sent`: the first arrival after it, within one
// period; none when it did not arrive.
std::optional<double> delay_of(double sent, const std::vector<double>& arrived) {
  auto it = std::lower_bound(arrived.begin(), arrived.end(), sent);
  if (it != arrived.end() && *it - sent < kPeriodUs) return *it - sent;
  return std::nullopt;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Alpha's default sink's sound relayed by the probe itself to beta's sink `to`, from its
// construction to its destruction.
class Relay {
 public:
  Relay(TwoComputers& net, const std::string& to) : thread_([this, &net, to] { run(net, to); }) {
    std::this_thread::sleep_for(1s);  // both streams running steadily before the clicks
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run(TwoComputers& net, const std::string& to_sink) {
    Stream from(net.alpha.sound().address(), PA_STREAM_RECORD, "@DEFAULT_MONITOR@", 2);
    Stream to(net.beta.sound().address(), PA_STREAM_PLAYBACK, to_sink.c_str(), 2);
    std::vector<std::int16_t> chunk(kChunkFrames * 2);
    while (!stop_) {
      from.read(chunk);
      // A playback that ran dry waits until its target is full again and plays that much later
      // from then on, and a relay held up finds sound waiting on its recording: it drops a chunk
      // to keep near its 10 ms and 20 ms, as korvane's buffer drops frames to catch up.
      if (from.latency_us() > kRelayMostUs || to.latency_us() > kRelayMostUs) continue;
      to.write(chunk);
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::optional<kr_api::SoundDelay> beta_sound(const TwoComputers& net) {
  auto status = kr_test::read_status(net.beta.ask(R"({"op":"status"})"));
  if (!status) return std::nullopt;
  return status->latency.sound;
}

// Waits until beta plays alpha's sound from a buffer that wants `wanted_ms`.
void wait_playing(TwoComputers& net, std::uint32_t wanted_ms) {
  const bool playing = korvane_e2e::comes_true([&] {
    const auto sound = beta_sound(net);
    return sound && sound->wanted_ms == wanted_ms && sound->frames > 100;
  });
  if (!playing) die("beta does not play alpha's sound" + net.logs());
}

void ask_for_alphas_sound(TwoComputers& net) {
  const auto answer = net.beta.ask(R"({"op":"sound-only","from":"alpha"})");
  if (answer.find(R"("kind":"done")") == std::string::npos) die("sound-only: " + answer);
}

std::string us_text(const std::optional<std::uint32_t>& us) {
  return us ? std::to_string(*us) : "none";
}

// Measures the clicks through korvane while beta plays from a buffer that wants `wanted_ms`,
// and the same clicks through the relay at the same time; the goal is set by the depth beta's
// status shows at the end, which grows past the wanted one only after the buffer ran dry.
void measure_mode(TwoComputers& net, int mode, std::uint32_t wanted_ms) {
  ask_for_alphas_sound(net);
  wait_playing(net, wanted_ms);
  std::this_thread::sleep_for(2s);  // past the start's first frames
  std::vector<double> through, relayed, added;
  {
    Relay relay(net, kRelaySink);
    ClickEars korvane(net.beta, "out48.monitor");
    ClickEars raw(net.beta, std::string(kRelaySink) + ".monitor");
    const auto sent = write_clicks(net.alpha);
    std::this_thread::sleep_for(500ms);
    const auto heard = korvane.stop();
    const auto heard_raw = raw.stop();
    for (double s : sent) {
      const auto a = delay_of(s, heard);
      const auto b = delay_of(s, heard_raw);
      if (a) through.push_back(*a);
      if (b) relayed.push_back(*b);
      if (a && b) added.push_back(*a - *b);
    }
  }
  if (added.empty()) die("no click came through both korvane and the relay");
  const auto sound = beta_sound(net);
  if (!sound) die("beta's status shows no sound");
  const double added_ms = median(added) / 1000;
  const double depth_ms = sound->depth_ms;
  std::printf(
      "mode %d: %5.1f ms (%zu of %d clicks), relay %5.1f ms (%zu), added %5.1f ms over the relay "
      "(median of %zu pairs), %.2f of the depth; status: depth_ms %u (wanted %u), total_us %s "
      "(buffer %s, capture %s, link %s, output %s), dry %llu, dropped %llu; goal added <= %.0f "
      "ms: %s\n",
      mode, median(through) / 1000, through.size(), kClicks, median(relayed) / 1000, relayed.size(),
      added_ms, added.size(), added_ms / depth_ms, sound->depth_ms, wanted_ms,
      us_text(sound->total_us).c_str(), us_text(sound->buffer_us).c_str(),
      us_text(sound->capture_us).c_str(), us_text(sound->link_us).c_str(),
      us_text(sound->output_us).c_str(), static_cast<unsigned long long>(sound->dry),
      static_cast<unsigned long long>(sound->dropped), depth_ms + kGoalSlackMs,
      added_ms <= depth_ms + kGoalSlackMs ? "met" : "not met");
  std::fflush(stdout);
  // Alpha's speakers are the default again, for the next mode.
  const auto stopped = net.beta.ask(R"({"op":"sound-stop"})");
  if (stopped.find(R"("kind":"done")") == std::string::npos) die("sound-stop: " + stopped);
  if (!korvane_e2e::comes_true([&] { return net.alpha.sound().default_sink() == "out48"; })) {
    die("alpha's speakers are not the default again" + net.logs());
  }
}

}  // namespace

int main() {
  const auto user = kr_test::desk_bench_user("sound_desk");
  if (!user) return 0;
  TwoComputers net(*user);
  net.alpha.use_sound_server();
  net.beta.use_sound_server();
  korvane_e2e::paired_desk(net);
  if (::testing::Test::HasFatalFailure()) die("the two computers did not start and pair");
  if (net.beta.sound()
          .pactl(std::string("load-module module-null-sink rate=48000 channels=2 sink_name=") +
                 kRelaySink)
          .status != 0) {
    die("beta's sound server took no second sink");
  }

  measure_mode(net, 1, 40);

  if (net.beta.korvane({"game", "on"}).status != 0) die("korvane game on failed");
  measure_mode(net, 2, 20);

  // Adaptive off is a setting read at the start: beta starts again with it.
  if (net.beta.korvane({"game", "off"}).status != 0) die("korvane game off failed");
  const auto pids = korvane_e2e::korvaned_pids(net.beta);
  if (pids.size() != 1 || ::kill(pids[0], SIGTERM) != 0 || net.beta.korvaned_exit() != 0) {
    die("beta's korvaned did not stop");
  }
  const auto settings = net.beta.home().config() / "korvaned.toml";
  std::string text = kr_test::read_file(settings);
  if (const auto game = text.find("[game]\n"); game != std::string::npos) {
    text.insert(game + 7, "adaptive = false\n");
  } else {
    text += "\n[game]\nadaptive = false\n";
  }
  std::ofstream(settings, std::ios::trunc) << text;
  if (!net.beta.restart_korvaned()) die("beta's korvaned did not start again" + net.logs());
  std::string last;
  if (!korvaned_test::lists_online(net.beta.daemon(), "alpha", last)) die("alpha: " + last);
  measure_mode(net, 0, 40);
  return 0;
}
