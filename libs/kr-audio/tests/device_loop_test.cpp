// A sound thread's loop over a scripted device: waiting for a device, quick failures, reopening,
// stale reopen requests, the default output changing, stopping; and the stream error handler.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kr_audio/device_loop.hpp"
#include "kr_test/log_capture.hpp"

namespace kr_audio {
namespace {

using namespace std::chrono_literals;
using kr_link::testing::LogCapture;

// A device whose answer to each open the test scripts; it records the attempts it was opened with.
struct ScriptedDevice {
  std::mutex mu;
  std::vector<std::uint64_t> attempts;
  std::function<kr_core::Result<OpenedStream, SoundError>(std::uint64_t)> answer;

  StreamOpener opener() {
    return [this](std::uint64_t attempt) {
      {
        std::lock_guard lock(mu);
        attempts.push_back(attempt);
      }
      return answer(attempt);
    };
  }
  std::size_t opens() {
    std::lock_guard lock(mu);
    return attempts.size();
  }
};

OpenedStream a_stream() {
  return OpenedStream{std::make_shared<int>(0), {}};
}

struct Loop {
  ScriptedDevice device;
  std::shared_ptr<StreamCells> cells = std::make_shared<StreamCells>();
  OpenRegistry registry;
  std::optional<kr_rt::Sender<SoundCommand>> commands;
  std::thread thread;
  std::atomic<bool> ended{false};

  void start(std::chrono::milliseconds retry) {
    auto [tx, rx] = kr_rt::make_unbounded_queue<SoundCommand>();
    commands.emplace(tx);
    thread = std::thread([this, rx = std::move(rx), retry]() mutable {
      run_device_loop(DeviceLoop{std::move(rx), cells, device.opener(), &registry, retry});
      ended = true;
    });
  }
  void send(SoundCommand c) { ASSERT_TRUE(commands->try_send(std::move(c)).ok()); }
  // Waits until the check holds; false after a minute.
  template <class Check>
  bool until(Check check) {
    for (int i = 0; i < 6000; ++i) {
      if (check()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~Loop() {
    if (thread.joinable()) {
      (void)commands->try_send(SoundCommand::stop());
      thread.join();
    }
  }
};

std::vector<std::string> device_lines(const LogCapture& log) {
  return log.lines_of("kr_audio::device");
}

TEST(DeviceLoop, NoDeviceIsWaitedForAndSaidOnce) {
  LogCapture log;
  Loop loop;
  std::atomic<int> missing{3};
  loop.device.answer = [&](std::uint64_t) -> kr_core::Result<OpenedStream, SoundError> {
    if (missing-- > 0) return kr_core::Err{SoundError{1, "this computer has no sound output"}};
    return a_stream();
  };
  loop.start(100ms);
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 4; }));
  ASSERT_TRUE(loop.until([&] { return !loop.cells->note(); }));
  loop.send(SoundCommand::stop());
  loop.join();
  EXPECT_EQ(loop.device.attempts, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(device_lines(log),
            (std::vector<std::string>{
                "INFO kr_audio::device: sound: this computer has no sound output; waiting for one",
                "INFO kr_audio::device: sound: a device is there again (it waited: this computer "
                "has no sound output)"}));
  EXPECT_EQ(loop.cells->failure(), std::nullopt);
}

TEST(DeviceLoop, TheThirdQuickFailureInARowEndsItWithItsReason) {
  struct Case {
    std::string name;
    bool opens;  // the device opens, then reports an error at once
  };
  const Case cases[] = {{"open fails", false}, {"stream fails at once", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Loop loop;
    loop.device.answer = [&](std::uint64_t attempt) -> kr_core::Result<OpenedStream, SoundError> {
      if (!c.opens) return kr_core::Err{SoundError{2, "it broke"}};
      // A request from a stream replaced long ago is dropped; this stream's own one counts.
      (void)loop.commands->try_send(SoundCommand::reopen("stale", attempt + 100));
      (void)loop.commands->try_send(SoundCommand::reopen("it broke", attempt));
      return a_stream();
    };
    loop.start(1000ms);
    ASSERT_TRUE(loop.until([&] { return loop.ended.load(); }));
    loop.join();
    EXPECT_EQ(loop.device.attempts, (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(loop.cells->failure(), "it broke");
    const std::string again = "INFO kr_audio::device: sound: it broke; trying again";
    EXPECT_EQ(device_lines(log), (std::vector<std::string>{again, again}));
    EXPECT_EQ(log.lines_of("kr_audio"),
              std::vector<std::string>{"WARNING kr_audio: sound: it broke"});
  }
}

TEST(DeviceLoop, AStreamThatRanAWhileIsReopenedAtOnce) {
  LogCapture log;
  Loop loop;
  loop.device.answer = [](std::uint64_t) -> kr_core::Result<OpenedStream, SoundError> {
    return a_stream();
  };
  loop.start(100ms);
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 1; }));
  std::this_thread::sleep_for(300ms);  // longer than the shortest working run
  loop.send(SoundCommand::reopen("old news", 7));
  loop.send(SoundCommand::reopen("sound playback stopped: gone", 1));
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 2; }));
  loop.send(SoundCommand::stop());
  loop.join();
  EXPECT_EQ(loop.device.attempts, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(device_lines(log),
            std::vector<std::string>{"INFO kr_audio::device: sound: sound playback stopped: gone; "
                                     "opening the default again"});
  EXPECT_EQ(loop.cells->failure(), std::nullopt);
}

TEST(DeviceLoop, AnOutputThatIsNoLongerTheDefaultIsReopened) {
  LogCapture log;
  Loop loop;
  std::atomic<bool> still_default{true};
  loop.device.answer = [&](std::uint64_t) -> kr_core::Result<OpenedStream, SoundError> {
    return OpenedStream{std::make_shared<int>(0), [&] { return still_default.load(); }};
  };
  loop.start(100ms);
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 1; }));
  std::this_thread::sleep_for(300ms);
  still_default = false;
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 2; }));
  still_default = true;
  loop.send(SoundCommand::stop());
  loop.join();
  EXPECT_EQ(device_lines(log),
            std::vector<std::string>{"INFO kr_audio::device: sound: the default is another "
                                     "device now; opening the default again"});
}

// A stream that the device layer says the default output moved away from is followed at once,
// however soon after its open: nothing failed, and waiting would leave the sound unsent.
TEST(DeviceLoop, FollowingTheDefaultAtOnceIsNoFailure) {
  LogCapture log;
  Loop loop;
  std::atomic<int> moves{3};
  loop.device.answer = [&](std::uint64_t attempt) -> kr_core::Result<OpenedStream, SoundError> {
    if (moves-- > 0) {
      (void)loop.commands->try_send(
          SoundCommand::follow_default("the default is another device now", attempt));
    }
    return OpenedStream{std::make_shared<int>(0), [] { return true; }};
  };
  loop.start(60'000ms);  // a wait that would outlast the test
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 4; }));
  loop.send(SoundCommand::stop());
  loop.join();
  EXPECT_EQ(loop.device.attempts, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  const std::string again =
      "INFO kr_audio::device: sound: the default is another device now; opening the default again";
  EXPECT_EQ(device_lines(log), (std::vector<std::string>{again, again, again}));
  EXPECT_EQ(loop.cells->failure(), std::nullopt);
}

TEST(DeviceLoop, StopOrAClosedChannelEndsEveryWait) {
  struct Case {
    std::string name;
    SoundError error;
    bool close;  // drop the sender instead of sending Stop
  };
  const Case cases[] = {{"waiting for a device, stopped", {1, "no device"}, false},
                        {"backing off, channel closed", {2, "failed"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop;
    loop.device.answer = [&](std::uint64_t) -> kr_core::Result<OpenedStream, SoundError> {
      return kr_core::Err{c.error};
    };
    loop.start(60'000ms);  // a wait that would outlast the test
    ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 1; }));
    loop.send(SoundCommand::reopen("dropped while waiting", 1));
    if (c.close) {
      loop.commands.reset();
    } else {
      loop.send(SoundCommand::stop());
    }
    ASSERT_TRUE(loop.until([&] { return loop.ended.load(); }));
    loop.join();
    EXPECT_EQ(loop.device.opens(), 1u);
    EXPECT_EQ(loop.cells->failure(), std::nullopt);
  }
}

TEST(DeviceLoop, AnOpenUnderWayIsShownAndRegistered) {
  Loop loop;
  std::atomic<bool> seen{false};
  loop.device.answer = [&](std::uint64_t) -> kr_core::Result<OpenedStream, SoundError> {
    seen = loop.cells->open_asked().has_value() &&
           loop.registry.hung(std::chrono::steady_clock::now() + 10s) == 1;
    return a_stream();
  };
  loop.start(100ms);
  ASSERT_TRUE(loop.until([&] { return loop.device.opens() == 1; }));
  EXPECT_TRUE(loop.until([&] { return !loop.cells->open_asked(); }));
  EXPECT_TRUE(seen);
  EXPECT_EQ(loop.registry.hung(std::chrono::steady_clock::now() + 10s), 0u);
}

TEST(StreamErrors, EachKindGoesWhereItBelongs) {
  LogCapture log;
  auto [tx, rx] = kr_rt::make_unbounded_queue<SoundCommand>();
  auto cells = std::make_shared<StreamCells>();
  StreamErrorRoute route{tx, cells, "sound playback stopped", 4};
  on_stream_error(route, 2, std::nullopt);
  on_stream_error(route, 0, "busy now");
  on_stream_error(route, 11, std::nullopt);
  on_stream_error(route, 1, std::nullopt);
  EXPECT_EQ(cells->failure(), std::nullopt);
  on_stream_error(route, 3, std::nullopt);
  on_stream_error(route, 12, "later");  // the first failure stays
  auto a = rx.try_recv();
  auto b = rx.try_recv();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(*a, SoundCommand::reopen("sound playback stopped: The requested audio device is not "
                                     "available. It may have been disconnected.",
                                     4));
  EXPECT_EQ(*b, SoundCommand::reopen("sound playback stopped: busy now", 4));
  EXPECT_EQ(rx.try_recv().error(), kr_rt::RecvError::empty);
  EXPECT_EQ(cells->failure(),
            "sound playback stopped: The requested audio host is not available. The subsystem or "
            "daemon may not be installed or running.");
  // An underrun is only a DEBUG line, which the log leaves out; a route change is told.
  EXPECT_EQ(device_lines(log),
            std::vector<std::string>{"INFO kr_audio::device: sound: The audio route changed. The "
                                     "stream was automatically rerouted to a different device."});
}

}  // namespace
}  // namespace kr_audio
