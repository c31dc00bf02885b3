// The sound threads, the speakers thread and the engine's side at once, over scripted devices
// that a device thread of the test's own drives as the sound server would: round after round,
// this computer's sound starts and stops being sent and the microphone is lent and taken back,
// its frames carried by the engine's side into the playback of the virtual microphone. Each
// start must give a stream that works, and every state must be back at rest at the end. Also run
// under the thread sanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "kr_audio/sound_system.hpp"
#include "kr_audio/speaker_mute.hpp"
#include "kr_sys/sim/sound.hpp"
#include "kr_test/eventually.hpp"
#include "kr_test/log_capture.hpp"
#include "kr_test/temp_dir.hpp"

namespace kr_audio {
namespace {

using namespace std::chrono_literals;
using kr_sys::sim::SimSoundDevices;
using kr_sys::sim::SimStream;
using kr_test::eventually;

// Feeds every capture 10 ms of a steady level and pulls 10 ms from every output, over and over
// on a thread of its own, counting for each output the pulls that were not silence.
class DeviceThread {
 public:
  explicit DeviceThread(std::shared_ptr<SimSoundDevices> devices)
      : devices_(std::move(devices)), thread_([this] { run(); }) {}
  ~DeviceThread() {
    stop_ = true;
    thread_.join();
  }
  int loud_pulls(const SimStream* s) const {
    std::lock_guard g(mu_);
    auto it = loud_.find(s);
    return it == loud_.end() ? 0 : it->second;
  }

 private:
  void run() {
    while (!stop_) {
      for (const auto& s : devices_->streams()) {
        if (!s->alive()) continue;
        const auto& f = s->format();
        std::vector<float> level(480 * f.channels, 0.25f);
        std::vector<std::uint8_t> bytes(level.size() * sample_bytes(f.type));
        const std::size_t b = sample_bytes(f.type);
        for (std::size_t i = 0; i < level.size(); ++i) {
          from_float(f.type, level[i], std::span(bytes).subspan(i * b, b));
        }
        (void)s->feed(bytes);
        if (auto out = s->pull(480)) {
          bool loud = false;
          for (std::size_t i = 0; i + b <= out->size(); i += b) {
            loud = loud || to_float(f.type, std::span(*out).subspan(i, b)) != 0.0f;
          }
          if (loud) {
            std::lock_guard g(mu_);
            ++loud_[s.get()];
          }
        }
      }
      std::this_thread::sleep_for(1ms);  // the pace of a device, not a wait for anything
    }
  }

  std::shared_ptr<SimSoundDevices> devices_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<const SimStream*, int> loud_;
  std::thread thread_;
};

// Frames a capture handed over, as the link would take them from the capture's thread. The
// capture's thread may still hand one over after the capture was dropped, so its sink holds
// them.
struct Frames {
  std::mutex mu;
  std::deque<std::vector<std::int16_t>> queue;
  std::atomic<int> count{0};
  std::deque<std::vector<std::int16_t>> take() {
    std::lock_guard g(mu);
    return std::exchange(queue, {});
  }
};

FrameSink sink_of(const std::shared_ptr<Frames>& frames) {
  return [frames](std::vector<std::int16_t> f) {
    std::lock_guard g(frames->mu);
    frames->queue.push_back(std::move(f));
    ++frames->count;
  };
}

TEST(SoundStress, SendingAndALentMicrophoneStartAndStopOverAndOver) {
  kr_link::testing::LogCapture log;
  kr_test::TempDir data("kr-sound-stress");
  auto devices = std::make_shared<SimSoundDevices>();
  auto mute = SpeakerMute::start(data.path(), devices);
  ASSERT_TRUE(eventually([&] { return !mute->mute_pending(); }));
  SoundSystem sound(devices, OpenRegistry::process(), mute);
  DeviceThread device(devices);

  // The newest stream, once there are `n`: each start waits for its own before the next.
  std::size_t opened = 0;
  auto next_stream = [&] { return devices->wait_stream(++opened, 60s); };

  constexpr int kRounds = 30;
  const auto budget = std::chrono::steady_clock::now() + 30s;
  int rounds = 0;
  std::uint32_t seq = 0;
  for (; rounds < kRounds && std::chrono::steady_clock::now() < budget; ++rounds) {
    SCOPED_TRACE(rounds);
    // Start sending this computer's sound: a capture that delivers, with the speakers muted.
    auto own = std::make_shared<Frames>();
    auto sending = sound.start_capture(false, sink_of(own));
    ASSERT_TRUE(sending);
    ASSERT_TRUE(next_stream());
    ASSERT_TRUE(eventually([&] { return own->count >= 3; }, 30s));
    ASSERT_TRUE(eventually([&] { return !sound.mute_pending(); }, 30s));
    EXPECT_TRUE(sound.speakers_muted());
    EXPECT_TRUE(sound.capture_running());

    // Lend the microphone: its capture here, and the other computer's playback into the virtual
    // microphone, fed by the engine's side with what the capture gave.
    auto mic = std::make_shared<Frames>();
    auto lent = sound.start_capture(true, sink_of(mic));
    ASSERT_TRUE(lent);
    ASSERT_TRUE(next_stream());
    auto playing = sound.start_playback(true, 1);
    ASSERT_TRUE(playing);
    auto virtual_mic = next_stream();
    ASSERT_TRUE(virtual_mic);
    EXPECT_EQ(virtual_mic->device(), kr_sys::kVirtualMicrophoneSink);
    EXPECT_TRUE(devices->virtual_microphone());
    ASSERT_TRUE(eventually(
        [&] {
          for (auto& f : mic->take()) {
            ++seq;
            (*playing)->push(seq, std::uint64_t{seq} * kFrameUs, f);
          }
          (void)(*playing)->stats();
          return device.loud_pulls(virtual_mic.get()) >= 2;
        },
        30s, 2ms))
        << "the lent microphone's sound never played into the virtual microphone";
    EXPECT_EQ((*sending)->check_open(), std::nullopt);
    EXPECT_EQ((*lent)->check_open(), std::nullopt);
    EXPECT_EQ((*playing)->check_open(), std::nullopt);

    // Stop sending and take the microphone back, in either order; every third round the
    // sending starts again at once, within the speakers thread's wait after a stop.
    if (rounds % 2 == 0) sending->reset();
    lent->reset();
    playing->reset();
    if (rounds % 2 == 1) sending->reset();
    if (rounds % 3 == 2) {
      auto again = std::make_shared<Frames>();
      auto resumed = sound.start_capture(false, sink_of(again));
      ASSERT_TRUE(resumed);
      ASSERT_TRUE(next_stream());
      ASSERT_TRUE(eventually([&] { return again->count >= 1; }, 30s));
      resumed->reset();
    }
    EXPECT_FALSE(sound.capture_running());
  }
  EXPECT_GE(rounds, 3) << "too few rounds ran within the time given";

  // At rest: every stream let go, the virtual microphone gone, the speakers playing again and
  // the marker gone with nothing left to do.
  for (const auto& s : devices->streams()) {
    EXPECT_TRUE(eventually([&] { return !s->alive(); }, 60s));
  }
  EXPECT_TRUE(eventually([&] { return !devices->virtual_microphone(); }, 30s));
  EXPECT_TRUE(eventually([&] { return !sound.mute_pending(); }, 30s));
  EXPECT_FALSE(sound.speakers_muted());
  EXPECT_FALSE(sound.capture_running());
  EXPECT_EQ(devices->default_output(), "speakers");
  EXPECT_FALSE(devices->send_sink());
  // Every mute was undone, once.
  EXPECT_GE(devices->mutes(), 1);
  EXPECT_EQ(devices->unmutes(), devices->mutes());
  EXPECT_FALSE(std::filesystem::exists(data.path() / "sound-muted"));
  for (const auto& l : log.lines()) {
    EXPECT_TRUE(l.rfind("WARN", 0) != 0 && l.rfind("ERROR", 0) != 0) << l;
  }
}

}  // namespace
}  // namespace kr_audio
