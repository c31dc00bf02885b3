// The sound system against a real sound server started by the test as the test user: a tone
// through capture and playback keeps its frequency, a sink taken away while playing is
// reopened, an output held up keeps the device's pace, a missing server is waited for, the
// loopback follows the default output, and the virtual microphone comes and goes with lent
// microphones; the speakers' mute moves the sound onto the send sink and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <numbers>
#include <sstream>
#include <thread>
#include <utility>

#include <signal.h>

#include "kr_audio/mute_marker.hpp"
#include "kr_audio/sound_system.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/pulse_server.hpp"
#include "kr_test/temp_dir.hpp"
#include "kr_test/tone.hpp"

namespace kr_audio {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::LogCapture;
using kr_test::PulseServer;

// The frames a capture delivered, for the test to wait on. A dropped capture ends on its own
// thread, so its sink may still run after the test let it go: the sink holds these frames.
struct CapturedFrames : std::enable_shared_from_this<CapturedFrames> {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<std::int16_t>> got;

  static std::shared_ptr<CapturedFrames> make() { return std::make_shared<CapturedFrames>(); }
  FrameSink sink() {
    return [self = shared_from_this()](std::vector<std::int16_t> f) {
      std::lock_guard g(self->mu);
      self->got.push_back(std::move(f));
      self->cv.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock l(mu);
    return cv.wait_for(l, limit, [&] { return got.size() >= n; });
  }
  // Waits for `n` frames from the first that carries sound on; they are given, or none.
  std::optional<std::vector<std::vector<std::int16_t>>> sound(std::size_t n,
                                                              std::chrono::milliseconds limit) {
    std::unique_lock l(mu);
    std::size_t first = 0;
    auto ready = [&] {
      while (first < got.size() && std::none_of(got[first].begin(), got[first].end(),
                                                [](std::int16_t v) { return v > 1'000; })) {
        ++first;
      }
      return got.size() >= first + n;
    };
    if (!cv.wait_for(l, limit, ready)) return std::nullopt;
    return std::vector(got.begin() + static_cast<std::ptrdiff_t>(first),
                       got.begin() + static_cast<std::ptrdiff_t>(first + n));
  }
};

// Waits up to `limit` for a log line holding `text`; the lines seen when it never came.
testing::AssertionResult logged(const LogCapture& log, const std::string& text,
                                std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const auto& l : log.lines()) {
      if (l.find(text) != std::string::npos) return testing::AssertionSuccess();
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(10ms);
  }
  std::string all;
  for (const auto& l : log.lines()) all += l + "\n";
  return testing::AssertionFailure() << "no line with \"" << text << "\" in:\n" << all;
}

std::size_t count_lines(const LogCapture& log, const std::string& text) {
  const auto lines = log.lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find(text) != std::string::npos;
  }));
}

// Waits up to `limit` for `n` lines holding `text`.
bool logged_times(const LogCapture& log, const std::string& text, std::size_t n,
                  std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (count_lines(log, text) < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The first two fields of each line of a `pactl list short` output.
std::vector<std::pair<std::string, std::string>> short_rows(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    auto& row = rows.emplace_back();
    fields >> row.first >> row.second;
  }
  return rows;
}

// The first field of the line of `list` whose second field is `name`; empty when none is.
std::string index_of(const std::string& list, const std::string& name) {
  for (const auto& [index, second] : short_rows(list)) {
    if (second == name) return index;
  }
  return {};
}

class PulseSound : public testing::Test {
 protected:
  void SetUp() override {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the sound server as the test user";
    if (!kr_test::TestUser::find()) GTEST_SKIP() << "no test user (scripts/dev makes it)";
  }
  void start_server() {
    ASSERT_TRUE(server.start()) << kr_test::read_file(server.dir() / "server.log");
  }

  LogCapture log;
  PulseServer server;
  SoundSystem sound{kr_sys::pulse_sound_devices(server.address())};
};

TEST_F(PulseSound, ATonePassedThroughCaptureAndPlaybackKeepsItsFrequency) {
  start_server();
  kr_test::TempDir tmp;
  // 997 Hz on the 44.1 kHz sink, captured from its sound as 48 kHz frames.
  ASSERT_EQ(server.pactl("set-default-sink out44").status, 0);
  const auto tone = tmp.path() / "tone.wav";
  ASSERT_TRUE(kr_test::make_tone(tone, 44100, 2, 2.5, 997));
  const auto captured_frames = CapturedFrames::make();
  CapturedFrames& captured = *captured_frames;
  auto capture = sound.start_capture(false, captured.sink());
  ASSERT_TRUE(capture.ok()) << capture.error().text;
  EXPECT_TRUE(sound.capture_running());
  ASSERT_TRUE(logged(log, "sound: capturing this computer's sound at 48000 Hz, 2 channels, F32"));
  std::thread play([&] {
    kr_test::run_command("paplay --server=" + server.address() + " --device=out44 " +
                         tone.string());
  });
  // 1.5 s of the tone from its start.
  const auto tone_frames = captured.sound(150, 15s);
  capture->reset();
  play.join();
  ASSERT_TRUE(tone_frames);
  EXPECT_FALSE(sound.capture_running());
  const auto& frames = *tone_frames;
  for (const auto& f : frames) ASSERT_EQ(f.size(), kStereoFrame);

  // The frames played through a sink on the 48 kHz sink and recorded from its sound.
  ASSERT_EQ(server.pactl("set-default-sink out48").status, 0);
  auto sink = sound.start_playback(false, 0);
  ASSERT_TRUE(sink.ok()) << sink.error().text;
  ASSERT_TRUE(logged(log, "sound: playing on Out48 at 48000 Hz, 2 channels, F32"));
  const auto recorded = tmp.path() / "played.raw";
  // The frames are played over and over for as long as the recording lasts: a loaded machine
  // may stall the sound server for a second or more, and the sink then drops what it could not
  // play to catch up; the tone played after the stall is still measured. Each repeat is a jump
  // in the wave, which spoils only the cycles it touches.
  server.record("out48.monitor", recorded, 6);
  ASSERT_TRUE(server.recording());
  const auto start = std::chrono::steady_clock::now();
  for (std::uint32_t seq = 1; seq <= 550; ++seq) {
    (*sink)->push(seq, seq * 10'000ull, frames[(seq - 1) % frames.size()]);
    std::this_thread::sleep_until(start + seq * 10ms);
  }
  server.wait_recording();
  EXPECT_EQ((*sink)->check_open(), std::nullopt);
  const double hz = kr_test::peak_hz(recorded, 1);
  EXPECT_NEAR(hz, 997.0, 2.0) << std::filesystem::file_size(recorded) << " bytes recorded";
  EXPECT_GT((*sink)->stats().frames, 120u);
}

// An output whose writer was held up past what the server had queued (the program's sound
// thread not run for 200 ms) asks afterwards for all the time that passed: it keeps the
// device's pace, where an output that waited to fill up again would ask for that much less
// after every such wait, and the sound waiting for it would pile up.
TEST_F(PulseSound, AnOutputHeldUpAsksForTheTimeThatPassedAndKeepsTheDevicesPace) {
  start_server();
  struct Taken {
    std::mutex mu;
    std::uint64_t frames = 0;
    bool hold_up = false;
  } taken;
  kr_sys::OutputRequest request;
  request.prepare =
      [&](const kr_sys::DeviceFormat& f) -> kr_core::Result<kr_sys::OutputCallbacks, SoundError> {
    kr_sys::OutputCallbacks callbacks;
    const std::size_t frame_bytes = std::size_t{f.channels} * 4;
    callbacks.fill = [&taken, frame_bytes](std::span<std::uint8_t> out, std::uint64_t) {
      std::fill(out.begin(), out.end(), std::uint8_t{0});
      bool hold_up = false;
      {
        std::lock_guard g(taken.mu);
        taken.frames += out.size() / frame_bytes;
        hold_up = std::exchange(taken.hold_up, false);
      }
      if (hold_up) std::this_thread::sleep_for(200ms);
    };
    return callbacks;
  };
  auto opened = kr_sys::pulse_sound_devices(server.address())->open_output(std::move(request));
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  auto frames = [&] {
    std::lock_guard g(taken.mu);
    return taken.frames;
  };
  // A null sink that nothing played on has rendered far ahead: half a second taken shows it
  // taking at its pace.
  ASSERT_TRUE(kr_test::eventually([&] { return frames() >= 24'000; }, 10s));
  const auto from = std::chrono::steady_clock::now();
  const std::uint64_t before = frames();
  {
    std::lock_guard g(taken.mu);
    taken.hold_up = true;
  }
  std::this_thread::sleep_for(2s);
  // What the output asks for runs ahead of the device by its buffer at most. Looked at until it
  // holds: on a loaded machine the sound thread may be held up again right at a look, while an
  // output that waited to fill up stays short by the hold-up for good.
  double short_ms = 0;
  EXPECT_TRUE(kr_test::eventually(
      [&] {
        const double passed_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
                .count();
        short_ms = passed_ms - static_cast<double>(frames() - before) / 48.0;
        return std::abs(short_ms) <= 50.0;
      },
      2s))
      << "the output asked for " << short_ms << " ms less than the time that passed";
}

TEST_F(PulseSound, ASinkTakenAwayWhilePlayingIsReopenedOnTheNewDefault) {
  start_server();
  const auto loaded = server.pactl(
      "load-module module-null-sink sink_name=spare "
      "sink_properties=device.description=Spare");
  ASSERT_EQ(loaded.status, 0);
  ASSERT_EQ(server.pactl("set-default-sink spare").status, 0);
  auto sink = sound.start_playback(false, 0);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(logged(log, "sound: playing on Spare at 48000 Hz"));
  // Longer than the shortest run that counts as working: the loss is a reopen, not a failure.
  std::this_thread::sleep_for(1200ms);
  ASSERT_EQ(server.pactl("unload-module " + loaded.out).status, 0);
  ASSERT_TRUE(logged(log, "; opening the default again"));
  ASSERT_TRUE(logged(log, "sound: playing on Out48 at 48000 Hz, 2 channels, F32"));
  EXPECT_EQ((*sink)->check_open(), std::nullopt);
}

TEST_F(PulseSound, NoServerIsWaitedForUntilOneComes) {
  auto sink = sound.start_playback(false, 0);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(logged(log, "sound: this computer has no sound output; waiting for one"));
  EXPECT_EQ((*sink)->note(), "this computer has no sound output");
  start_server();
  EXPECT_TRUE(
      logged(log, "sound: a device is there again (it waited: this computer has no sound output)"));
  EXPECT_EQ(count_lines(log, "; waiting for one"), 1u);
  EXPECT_EQ((*sink)->note(), std::nullopt);
  EXPECT_EQ((*sink)->check_open(), std::nullopt);
}

TEST_F(PulseSound, ALostServerIsAReopenAndSoundReturnsWithTheServer) {
  start_server();
  auto sink = sound.start_playback(false, 0);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(logged(log, "sound: playing on Out48"));
  std::this_thread::sleep_for(1200ms);
  server.stop();
  ASSERT_TRUE(logged(log, "sound: this computer has no sound output; waiting for one"));
  start_server();
  EXPECT_TRUE(
      logged(log, "sound: a device is there again (it waited: this computer has no sound output)"));
  EXPECT_EQ((*sink)->check_open(), std::nullopt);
}

// The capture of this computer's sound follows a new default output within a second, however
// soon it comes: moved along by the server, it is left as it is; kept where it was (a default
// source of the user's own choosing), it is opened again on the new default.
TEST_F(PulseSound, TheLoopbackFollowsANewDefaultOutputWithinASecond) {
  start_server();
  auto capturing = [&](const std::string& output) {
    const std::string monitor =
        index_of(server.pactl("list short sources").out, output + ".monitor");
    return kr_test::eventually(
        [&] { return !index_of(server.pactl("list short source-outputs").out, monitor).empty(); },
        1s);
  };
  const auto captured_frames = CapturedFrames::make();
  CapturedFrames& captured = *captured_frames;
  auto capture = sound.start_capture(false, captured.sink());
  ASSERT_TRUE(capture.ok());
  ASSERT_TRUE(captured.wait_for(1, 10s));
  ASSERT_EQ(server.pactl("set-default-sink out44").status, 0);
  // Timed from pactl's end: starting pactl itself may take long on a loaded machine.
  EXPECT_TRUE(capturing("out44"));

  ASSERT_EQ(server.pactl("set-default-source out44.monitor").status, 0);
  ASSERT_EQ(server.pactl("set-default-sink out48").status, 0);
  ASSERT_TRUE(
      logged(log, "sound: the default is another device now; opening the default again", 1s));
  EXPECT_TRUE(capturing("out48"));
  EXPECT_TRUE(logged_times(log, "sound: capturing this computer's sound", 2));
  EXPECT_EQ(count_lines(log, "sound: capturing this computer's sound"), 2u);
  EXPECT_EQ(count_lines(log, "trying again"), 0u);
}

TEST_F(PulseSound, ALentMicrophoneMakesTheVirtualMicrophoneWhichIsNeverChosen) {
  start_server();
  auto sink = sound.start_playback(true, 0);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(logged(log, "sound: playing on "));
  ASSERT_TRUE(logged(log, ", 1 channels, F32"));
  EXPECT_NE(server.sources().find("korvane_microphone"), std::string::npos);
  EXPECT_NE(server.source_descriptions().find("Korvane Microphone"), std::string::npos);

  // The only other sources are outputs' sound: there is no microphone to capture.
  const auto captured_frames = CapturedFrames::make();
  CapturedFrames& captured = *captured_frames;
  auto mic = sound.start_capture(true, captured.sink());
  ASSERT_TRUE(mic.ok());
  EXPECT_TRUE(logged(log, "sound: this computer has no microphone; waiting for one"));
  mic->reset();

  // A second lent microphone reuses the pair; the pair goes with the last of them.
  auto second = sound.start_playback(true, 0);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(logged(log, ", 1 channels, F32"));
  sink->reset();
  std::this_thread::sleep_for(300ms);
  const auto sources = server.sources();
  EXPECT_EQ(std::count(sources.begin(), sources.end(), '\n'), 4) << sources;
  second->reset();
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (server.sources().find("korvane_microphone") != std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server.sources().find("korvane_microphone"), std::string::npos);
  EXPECT_EQ(server.pactl("list short sinks").out.find("korvane_mic"), std::string::npos);
}

// A lent microphone's 480-sample frames are one channel: played as two they would be taken
// twice as fast as they come and the buffer would keep running dry.
TEST_F(PulseSound, ALentMicrophonePlaysMonoAtItsOwnSpeed) {
  start_server();
  // A leftover sink from an earlier run is reused, not made twice.
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=korvane_mic channels=1 rate=48000")
                .status,
            0);
  auto sink = sound.start_playback(true, 0);
  ASSERT_TRUE(sink.ok());
  ASSERT_TRUE(logged(log, ", 1 channels, F32"));
  std::vector<std::int16_t> frame(kMonoFrame);
  std::uint32_t seq = 0;
  const auto start = std::chrono::steady_clock::now();
  auto push_next = [&] {
    ++seq;
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const double t = static_cast<double>((seq - 1) * kMonoFrame + i) / 48'000.0;
      frame[i] = static_cast<std::int16_t>(12'000 * std::sin(2 * std::numbers::pi * 440.0 * t));
    }
    (*sink)->push(seq, seq * 10'000ull, frame);
    std::this_thread::sleep_until(start + seq * 10ms);
  };
  // A sink made while the server runs renders its first block (up to 2 s) at once: the pace is
  // measured from the first frame the device took.
  while (!(*sink)->stats().wait_avg_us && seq < 1'000) push_next();
  ASSERT_TRUE((*sink)->stats().wait_avg_us);
  const auto before = (*sink)->stats();
  for (int i = 0; i < 100; ++i) push_next();
  const auto after = (*sink)->stats();
  // Played as two channels it would take frames twice as fast as they come and run dry every few
  // frames; a loaded machine may delay the pushes here and there (which can also make the buffer
  // drop a frame to catch up), so only that many dry runs count.
  EXPECT_LE(after.dry - before.dry, 10u);
  const auto inputs = server.pactl("list sink-inputs").out;
  EXPECT_NE(inputs.find("float32le 1ch 48000Hz"), std::string::npos) << inputs;
  const auto sinks = server.pactl("list short sinks").out;
  EXPECT_EQ(sinks.find("korvane_mic"), sinks.rfind("korvane_mic")) << sinks;
}

// The sink (by index) that each stream plays on.
std::vector<std::string> sinks_of_streams(const PulseServer& server) {
  std::vector<std::string> out;
  for (const auto& row : short_rows(server.pactl("list short sink-inputs").out)) {
    out.push_back(row.second);
  }
  return out;
}

// A player on the server's default output, of silence unless told what; stopped with the test.
class Player {
 public:
  explicit Player(const PulseServer& server, const std::string& what = "--raw /dev/zero") {
    const auto r = kr_test::run_command("paplay --server=" + server.address() + " " + what +
                                        " >/dev/null 2>&1 & echo $!");
    pid_ = std::atoi(r.out.c_str());
  }
  ~Player() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

 private:
  int pid_ = 0;
};

TEST_F(PulseSound, SendingMovesThePlayersOntoTheSendSinkAndTheirEndBringsTheSpeakersBack) {
  start_server();
  kr_test::TempDir data;
  auto devices = kr_sys::pulse_sound_devices(server.address());
  auto mute = SpeakerMute::start(data.path(), devices);
  ASSERT_TRUE(kr_test::eventually([&] { return !mute->mute_pending(); }));
  SoundSystem guarded(devices, OpenRegistry::process(), mute);
  Player player(server);
  const std::string out48 = index_of(server.pactl("list short sinks").out, "out48");
  ASSERT_TRUE(kr_test::eventually([&] { return sinks_of_streams(server) == std::vector{out48}; }));

  const auto captured_frames = CapturedFrames::make();
  CapturedFrames& captured = *captured_frames;
  auto capture = guarded.start_capture(false, captured.sink());
  ASSERT_TRUE(capture.ok()) << capture.error().text;
  ASSERT_TRUE(kr_test::eventually([&] { return !mute->mute_pending(); }));
  EXPECT_TRUE(guarded.speakers_muted());
  EXPECT_EQ(server.default_sink(), "korvane_send");
  const std::string send = index_of(server.pactl("list short sinks").out, "korvane_send");
  ASSERT_FALSE(send.empty());
  // The player follows the default onto the send sink, and so does the capture of this
  // computer's sound: the speakers' own mute and volume are left alone.
  EXPECT_TRUE(kr_test::eventually([&] { return sinks_of_streams(server) == std::vector{send}; }))
      << server.pactl("list short sink-inputs").out;
  const std::string monitor =
      index_of(server.pactl("list short sources").out, "korvane_send.monitor");
  ASSERT_FALSE(monitor.empty());
  EXPECT_TRUE(kr_test::eventually([&] {
    return !index_of(server.pactl("list short source-outputs").out, monitor).empty();
  })) << server.pactl("list short source-outputs").out;
  EXPECT_EQ(server.pactl("list sinks").out.find("Mute: yes"), std::string::npos);
  EXPECT_EQ(read_marker(data.path() / "sound-muted"), std::vector<std::string>{"out48"});

  capture->reset();
  ASSERT_TRUE(kr_test::eventually([&] { return !mute->mute_pending(); }));
  EXPECT_FALSE(guarded.speakers_muted());
  EXPECT_EQ(server.default_sink(), "out48");
  EXPECT_TRUE(kr_test::eventually([&] { return sinks_of_streams(server) == std::vector{out48}; }))
      << server.pactl("list short sink-inputs").out;
  // The marker ended empty: the send sink is gone with it.
  EXPECT_EQ(index_of(server.pactl("list short sinks").out, "korvane_send"), "");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "sound-muted"));
}

// The server's devices, except that the speakers' mute waits until `ready` holds (at most 20 s).
class MuteWhenReady final : public kr_sys::SoundDevices {
 public:
  MuteWhenReady(std::shared_ptr<kr_sys::SoundDevices> real, std::function<bool()> ready)
      : real_(std::move(real)), ready_(std::move(ready)) {}
  // Whether the mute came once `ready` held.
  std::atomic<bool> came_ready{false};

  kr_core::Result<kr_sys::OpenedDevice, SoundError> open_output(
      kr_sys::OutputRequest request) override {
    return real_->open_output(std::move(request));
  }
  kr_core::Result<kr_sys::OpenedDevice, SoundError> open_capture(
      kr_sys::CaptureRequest request) override {
    return real_->open_capture(std::move(request));
  }
  kr_core::Status<SoundError> add_virtual_microphone() override {
    return real_->add_virtual_microphone();
  }
  void remove_virtual_microphone() override { real_->remove_virtual_microphone(); }
  kr_core::Result<std::string, SoundError> default_output_id() override {
    return real_->default_output_id();
  }
  kr_core::Result<kr_sys::MuteState, SoundError> get_mute(const std::string& id) override {
    return real_->get_mute(id);
  }
  kr_core::Status<SoundError> set_mute(const std::string& id, bool on) override {
    if (on) came_ready = kr_test::eventually(ready_, 20s);
    return real_->set_mute(id, on);
  }
  void remove_send_sink() override { real_->remove_send_sink(); }
  void leave_send_sink(const std::string& id) override { real_->leave_send_sink(id); }

 private:
  std::shared_ptr<kr_sys::SoundDevices> real_;
  std::function<bool()> ready_;
};

// The capture hears the speakers, and the speakers thread then makes the send sink the default:
// the capture follows at once, as no failure, and of the sound that moves with the default to
// the send sink nothing much over one 10 ms fragment is lost. The player keeps the server's
// usual two seconds of its sound on the server.
TEST_F(PulseSound, AGuardedCaptureFollowsTheSendSinkAtOnceAndLosesNoSound) {
  start_server();
  kr_test::TempDir data;
  const auto signal = data.path() / "places.wav";
  ASSERT_TRUE(kr_test::write_place_signal(signal, 60, 48'000));
  const auto captured_frames = CapturedFrames::make();
  CapturedFrames& captured = *captured_frames;
  auto heard = [&] {
    std::lock_guard g(captured.mu);
    return std::any_of(captured.got.begin(), captured.got.end(),
                       [](const auto& f) { return kr_test::place_of(f[0], f[1]).has_value(); });
  };
  auto devices = kr_sys::pulse_sound_devices(server.address());
  auto held = std::make_shared<MuteWhenReady>(devices, heard);
  auto mute = SpeakerMute::start(data.path(), held);
  ASSERT_TRUE(kr_test::eventually([&] { return !mute->mute_pending(); }));
  SoundSystem guarded(devices, OpenRegistry::process(), mute);
  Player player(server, signal.string());
  const std::string out48 = index_of(server.pactl("list short sinks").out, "out48");
  ASSERT_TRUE(kr_test::eventually([&] { return sinks_of_streams(server) == std::vector{out48}; }));

  auto capture = guarded.start_capture(false, captured.sink());
  ASSERT_TRUE(capture.ok()) << capture.error().text;
  ASSERT_TRUE(kr_test::eventually([&] { return !mute->mute_pending(); }, 30s));
  ASSERT_TRUE(held->came_ready) << "the capture heard nothing before the switch";
  ASSERT_EQ(server.default_sink(), "korvane_send");
  const std::string monitor =
      index_of(server.pactl("list short sources").out, "korvane_send.monitor");
  ASSERT_FALSE(monitor.empty());
  ASSERT_TRUE(kr_test::eventually(
      [&] { return !index_of(server.pactl("list short source-outputs").out, monitor).empty(); },
      20s))
      << server.pactl("list short source-outputs").out;
  // A second and a half of the sound after the capture is on the send sink.
  std::size_t so_far = 0;
  {
    std::lock_guard g(captured.mu);
    so_far = captured.got.size();
  }
  ASSERT_TRUE(captured.wait_for(so_far + 150, 20s));
  capture->reset();

  std::vector<std::int16_t> stereo;
  for (const auto& f : captured.got) stereo.insert(stereo.end(), f.begin(), f.end());
  const auto sent = kr_test::place_gaps(stereo);
  ASSERT_GE(sent.heard, 48'000u) << "too little of the sound was captured";
  EXPECT_LE(sent.longest, 30u * 48) << sent.longest << " samples lost from " << sent.longest_at;
  EXPECT_EQ(count_lines(log, "trying again"), 0u);
}

TEST_F(PulseSound, TheRepairAtStartBringsBackTheSpeakersAStoppedKorvanedLeftMuted) {
  start_server();
  kr_test::TempDir data;
  ASSERT_EQ(server.pactl("load-module module-null-sink sink_name=korvane_send").status, 0);
  ASSERT_EQ(server.pactl("set-default-sink korvane_send").status, 0);
  ASSERT_FALSE(write_marker({"out44"}, data.path() / "sound-muted"));
  auto mute = SpeakerMute::start(data.path(), kr_sys::pulse_sound_devices(server.address()));
  EXPECT_TRUE(mute->speakers_muted());
  ASSERT_TRUE(kr_test::eventually([&] { return !mute->mute_pending(); }));
  EXPECT_FALSE(mute->speakers_muted());
  EXPECT_EQ(server.default_sink(), "out44");
  EXPECT_EQ(index_of(server.pactl("list short sinks").out, "korvane_send"), "");
  EXPECT_FALSE(std::filesystem::exists(data.path() / "sound-muted"));
}

}  // namespace
}  // namespace kr_audio
