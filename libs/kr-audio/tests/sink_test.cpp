// The device handle's cells, the registry of device opens under way, and the playback sink: its
// pushes, figures, depth-change lines and closing summary, with time given by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "kr_audio/convert.hpp"
#include "kr_audio/sink.hpp"
#include "kr_test/log_capture.hpp"

namespace kr_audio {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::LogCapture;

const std::vector<std::int16_t> kFrame(960, 100);

TEST(DeviceHandle, ADeviceThatNeverOpensFailsAfterFiveSecondsAndTheFirstFailureStays) {
  LogCapture log;
  auto [tx, rx] = kr_rt::make_queue<SoundCommand>(4);
  auto cells = std::make_shared<StreamCells>();
  const auto t0 = SoundClock::now();
  {
    DeviceHandle handle(std::move(tx), cells);
    EXPECT_EQ(handle.check_open(t0), std::nullopt);
    cells->set_open_asked(t0);
    EXPECT_EQ(handle.check_open(t0 + 4900ms), std::nullopt);
    EXPECT_EQ(handle.check_open(t0 + 5s), "the sound device did not open within 5 s");
    cells->set_failure("the device went away");
    EXPECT_EQ(handle.check_open(t0 + 9s), "the sound device did not open within 5 s");
    cells->set_note("a note");
    EXPECT_EQ(handle.note(), "a note");
    EXPECT_TRUE(rx.try_recv().error() == kr_rt::RecvError::empty);
  }
  // Dropped: Stop, then the channel is closed.
  auto first = rx.try_recv();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, SoundCommand::stop());
  EXPECT_TRUE(rx.try_recv().error() == kr_rt::RecvError::closed);
  EXPECT_EQ(log.lines_of("kr_audio"),
            std::vector<std::string>{
                "WARNING kr_audio: sound: the sound device did not open within 5 s"});
}

TEST(OpenRegistry, TwoOpensHungFiveSecondsRefuseNewStreams) {
  OpenRegistry r;
  const auto t0 = SoundClock::now();
  auto a = std::make_unique<OpenRegistry::Entry>(r, t0);
  OpenRegistry::Entry b(r, t0 + 2s);
  EXPECT_EQ(r.hung(t0 + 6s), 1u);
  EXPECT_EQ(r.refusal(t0 + 6s), std::nullopt);
  EXPECT_EQ(r.refusal(t0 + 6900ms), std::nullopt);  // the second has waited 4.9 s
  EXPECT_EQ(r.refusal(t0 + 7s),
            "sound devices asked to open before have not answered after 5 s, so no other is "
            "asked until they do");
  a.reset();  // that call returned
  EXPECT_EQ(r.refusal(t0 + 60s), std::nullopt);
}

struct SinkFixture {
  std::shared_ptr<SharedBuffer> buffer = std::make_shared<SharedBuffer>(1);
  std::shared_ptr<std::atomic<std::uint32_t>> latency =
      std::make_shared<std::atomic<std::uint32_t>>(kLatencyUnknown);
  std::optional<kr_rt::Receiver<SoundCommand>> commands;
  SoundClock::time_point t0 = SoundClock::now();

  std::unique_ptr<PlaybackSink> sink() {
    auto [tx, rx] = kr_rt::make_queue<SoundCommand>(4);
    commands.emplace(std::move(rx));
    return std::make_unique<PlaybackSink>(
        DeviceHandle(std::move(tx), std::make_shared<StreamCells>()), kStereoFrame, buffer, latency,
        t0);
  }
  // What the playback thread does: take one frame at `at`.
  bool take(std::chrono::microseconds at) {
    std::lock_guard lock(buffer->mu);
    return buffer->buffer.take(static_cast<std::uint64_t>(at.count()), 0).has_value();
  }
};

TEST(PlaybackSink, ADroppedSinkWithNoFramesSaysWhatItDoesNotKnow) {
  LogCapture log;
  SinkFixture f;
  auto sink = f.sink();
  const auto stats = sink->stats(f.t0 + 1s);
  EXPECT_EQ(stats, (PlaybackStats{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0, 0, 0,
                                  0, 4, 4, false, std::nullopt}));
  sink.reset();
  EXPECT_EQ(log.lines_of("kr_audio::device"),
            std::vector<std::string>{
                "INFO kr_audio::device: sound: played 0 frames; 0 late, 0 dropped to catch up, ran "
                "dry 0 times; it kept pace with the other computer's clock at +0 parts per "
                "million; a frame waited ? ms in the buffer (the longest ? ms), which was 40 ms "
                "deep at the end (coming down to 40 at the least); frames came up to ? ms late; "
                "the sender handed one over every ? ms; the output adds ? ms by the system's "
                "word"});
  ASSERT_TRUE(f.commands->try_recv().ok());  // the thread was told to stop
}

TEST(PlaybackSink, FramesFiguresAndTheSummary) {
  LogCapture log;
  SinkFixture f;
  auto sink = f.sink();
  // Ten frames 10 ms apart, on time; each played 30 ms after it came.
  for (std::uint32_t i = 0; i < 10; ++i) {
    sink->push(i, 1'000'000 + i * 10'000, kFrame, f.t0 + std::chrono::microseconds(i * 10'000));
    if (i >= 3) {
      ASSERT_TRUE(f.take(std::chrono::microseconds((i - 3) * 10'000 + 30'000)));
    }
  }
  f.latency->store(12'345);
  auto stats = sink->stats(f.t0 + 1s);
  EXPECT_EQ(stats.wait_avg_us, 30'000u);
  EXPECT_EQ(stats.wait_max_us, 30'000u);
  EXPECT_EQ(stats.late_max_us, 0u);
  EXPECT_EQ(stats.interval_p95_us, 10'000u);
  EXPECT_EQ(stats.frames, 10u);
  EXPECT_EQ(stats.depth, 4u);
  EXPECT_EQ(stats.output_us, 12'345u);
  // Two lateness windows after the last one began, lateness is no longer known.
  EXPECT_EQ(sink->stats(f.t0 + 11s).late_max_us, std::nullopt);
  sink->push(5, 1'050'000, kFrame, f.t0 + 2s);  // not newer
  EXPECT_EQ(sink->stats(f.t0 + 2s).stale, 1u);
  // A mono frame to a stereo sink would play at double speed: not taken at all.
  sink->push(10, 1'100'000, std::vector<std::int16_t>(480, 1), f.t0 + 100ms);
  EXPECT_EQ(sink->stats(f.t0 + 2s).frames, 10u);
  sink->push(10, 1'100'000, {}, f.t0 + 100ms);  // an empty frame is one, on time
  EXPECT_EQ(sink->stats(f.t0 + 2s).frames, 11u);
  sink.reset();
  const auto lines = log.lines_of("kr_audio::device");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "INFO kr_audio::device: sound: played 11 frames; 1 late, 0 dropped to catch up, ran "
            "dry 0 times; it kept pace with the other computer's clock at +0 parts per million; "
            "a frame waited 30 ms in the buffer (the longest 30 ms), which was 40 ms deep at the "
            "end (coming down to 40 at the least); frames came up to 0.00 ms late; the sender "
            "handed one over every 10 ms; the output adds 12 ms by the system's word");
}

TEST(PlaybackSink, DepthChangesAreLoggedAndGameUseReachesTheBuffer) {
  LogCapture log;
  SinkFixture f;
  auto sink = f.sink();
  auto at = [&f](std::uint64_t us) { return f.t0 + std::chrono::microseconds(us); };
  for (std::uint32_t i = 0; i < 4; ++i) sink->push(i, i * 10'000, kFrame, at(i * 10'000));
  for (int i = 0; i < 5; ++i) (void)f.take(std::chrono::microseconds(40'000 + i * 10'000));
  // Ran dry; the next frame comes 25 ms late.
  sink->push(4, 40'000, kFrame, at(65'000));
  EXPECT_EQ(sink->stats(at(70'000)).depth, 5u);
  sink->set_game(true, at(80'000));
  EXPECT_EQ(sink->stats(at(80'000)).floor, 2u);
  sink->set_game(true, at(90'000));  // the same value: nothing
  EXPECT_EQ(sink->stats(at(90'000)).floor, 2u);
  EXPECT_EQ(log.lines_of("kr_audio::device"),
            std::vector<std::string>{
                "INFO kr_audio::device: sound: a frame came 25 ms late, more than the buffer "
                "covers: it is 50 ms deep now, not 40, until the link has been steady for a "
                "while"});
}

}  // namespace
}  // namespace kr_audio
