// Sound between an engine and computers driven by hand over real links on loopback: the sound
// system is the sim one, which stands in for the sound devices this machine lacks.

#include <gtest/gtest.h>
#include <sodium.h>
#include <asio/ip/udp.hpp>
#include <asio/thread_pool.hpp>

#include <thread>

#include "engine/ports/sim/sim_sound.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/loopback_computer.hpp"

namespace korvaned::engine::testing {
namespace {

namespace msg = kr_core::msg;

// Waits until `ready` holds.
template <class F>
bool comes_true(F ready) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// An engine named "laptop" on its own thread, and the computers driven by hand that it is
// paired and connected with.
struct SoundDesk {
  asio::thread_pool pool{2};
  LoopbackComputer laptop{"laptop"};
  std::vector<std::unique_ptr<LoopbackComputer>> others;
  std::shared_ptr<sim::SimSound> sound = std::make_shared<sim::SimSound>();
  std::pair<kr_rt::Sender<WorkerEvent>, kr_rt::Receiver<WorkerEvent>> workers =
      kr_rt::make_unbounded_queue<WorkerEvent>();
  std::pair<kr_rt::Sender<power::DaemonEvent>, kr_rt::Receiver<power::DaemonEvent>> daemon =
      kr_rt::make_unbounded_queue<power::DaemonEvent>();
  std::unique_ptr<Engine> engine;
  std::thread runner;
  asio::io_context io;
  std::string error;

  // Starts the engine with `settings`, then connects a computer of each name to it.
  bool start(kr_store::settings::Settings settings, std::vector<std::string> names) {
    for (const std::string& n : names) {
      others.push_back(std::make_unique<LoopbackComputer>(n));
      laptop.pair_with(*others.back(), std::nullopt);
    }
    if (!laptop.start(pool.get_executor())) return error = laptop.start_error, false;
    EngineParts parts;
    parts.clock = std::make_shared<kr_rt::ManualClock>(1000);
    parts.own_id = laptop.key;
    parts.own_name = "laptop";
    parts.link = laptop.link;
    parts.injector = std::make_shared<sim::SimInjector>();
    parts.capture = std::make_shared<sim::SimCapture>(workers.first);
    parts.chords = std::make_shared<sim::SimChords>();
    parts.roster = laptop.roster;
    parts.worker_tx = workers.first;
    parts.settings = std::move(settings);
    parts.sound = sound;
    engine = std::make_unique<Engine>(std::move(parts));
    auto captured = kr_rt::make_queue<CaptureMessage>(kr_input::kCaptureQueueCapacity);
    auto requests = kr_rt::make_queue<kr_api::RequestItem>(kr_api::kRequestQueueRoom);
    asio::co_spawn(io,
                   engine->run(EngineInputs{std::move(captured.second), std::move(*laptop.events),
                                            std::move(requests.second), std::move(daemon.second),
                                            std::move(workers.second)}),
                   asio::detached);
    runner = std::thread([this] { io.run(); });
    for (auto& other : others) {
      other->pair_with(laptop, laptop.link->listen_addr()->port());
      if (!other->start(pool.get_executor())) return error = other->start_error, false;
      if (!other->next<kr_link::event::Up>()) return error = other->name + " never came up", false;
    }
    return true;
  }
  LoopbackComputer& other(std::size_t i) { return *others.at(i); }
  ~SoundDesk() {
    if (runner.joinable()) {
      (void)daemon.first.try_send(power::Stop{"the test ends", std::nullopt});
      runner.join();
    }
    for (auto& other : others) {
      if (other->link) other->link->shutdown();
    }
    engine.reset();
    pool.join();
  }
};

kr_store::settings::Settings listening_on(std::string_view name) {
  kr_store::settings::Settings s;
  s.audio.listen = kr_core::ListenChoice::seat(*kr_core::id::SeatName::parse(name));
  return s;
}

TEST(EngineSoundQuic, AskedForItsSoundTheEngineSendsNumberedFramesUntilTold) {
  ASSERT_GE(sodium_init(), 0);
  SoundDesk desk;
  ASSERT_TRUE(desk.start({}, {"desk"})) << desk.error;
  LoopbackComputer& asker = desk.other(0);
  ASSERT_TRUE(
      asker.link->send(desk.laptop.key, msg::AudioStart{0x2'0000'0011ULL, false, true}).ok());
  auto state = asker.next_message<msg::AudioState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, (msg::AudioState{0x2'0000'0011ULL, 1, false, ""}));

  auto capture = desk.sound->last_capture(CaptureKind::OwnSound);
  ASSERT_TRUE(capture);
  const std::vector<std::int16_t> samples(960, 1234);
  capture->sink->send_frame(samples, false);
  capture->sink->send_frame(samples, false);
  for (std::uint32_t seq : {1U, 2U}) {
    auto frame = asker.next<kr_link::event::Audio>();
    ASSERT_TRUE(frame) << seq;
    EXPECT_EQ(frame->peer, desk.laptop.key);
    EXPECT_EQ(frame->frame.seq, seq);
    EXPECT_EQ(frame->frame.stream, 0x11U);
    EXPECT_EQ(frame->frame.samples, samples);
  }
  ASSERT_TRUE(asker.link->send(desk.laptop.key, msg::AudioStop{0x2'0000'0011ULL}).ok());
  EXPECT_TRUE(comes_true([&] { return !capture->device->is_held(); }));
}

TEST(EngineSoundQuic, TheDeskListensHereAndPlaysTheComputerInUseAtItsVolume) {
  ASSERT_GE(sodium_init(), 0);
  kr_store::settings::Settings settings = listening_on("laptop");
  settings.audio.peers[*kr_core::id::SeatName::parse("desk")] = kr_core::PeerSound{50, false};
  SoundDesk desk;
  ASSERT_TRUE(desk.start(std::move(settings), {"desk"})) << desk.error;
  LoopbackComputer& used = desk.other(0);

  // The desk says it is in use: the engine asks it for its sound alone.
  ASSERT_TRUE(used.link->send(desk.laptop.key, msg::InUse{used.key, false}).ok());
  auto start = used.next_message<msg::AudioStart>();
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->alone);
  EXPECT_FALSE(start->mic);
  ASSERT_TRUE(used.link->send(desk.laptop.key, msg::AudioState{start->epoch, 1, false, ""}).ok());
  ASSERT_TRUE(
      comes_true([&] { return desk.sound->last_playback(PlaybackKind::PeerSound).has_value(); }));
  auto playback = *desk.sound->last_playback(PlaybackKind::PeerSound);

  msg::AudioFrame frame;
  frame.stream = static_cast<std::uint32_t>(start->epoch);
  frame.seq = 1;
  frame.mono = true;
  frame.samples.assign(kr_core::msg::kMonoSamples, 1000);
  ASSERT_TRUE(used.link->send_audio(desk.laptop.key, frame).ok());
  ASSERT_TRUE(comes_true([&] { return !playback.device->pushes().empty(); }));
  const auto pushed = playback.device->pushes().front();
  EXPECT_EQ(pushed.seq, 1U);
  EXPECT_EQ(pushed.samples, std::vector<std::int16_t>(kr_core::msg::kMonoSamples, 250));

  // It is no longer in use: the engine stops the sound and tells it.
  ASSERT_TRUE(used.link->send(desk.laptop.key, msg::InUse{std::nullopt, false}).ok());
  auto stop = used.next_message<msg::AudioStop>();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->epoch, start->epoch);
  EXPECT_TRUE(comes_true([&] { return !playback.device->is_held(); }));
}

TEST(EngineSoundQuic, TheComputerInUseTellsTheThirdWhereTheDeskListensOnce) {
  ASSERT_GE(sodium_init(), 0);
  SoundDesk desk;
  ASSERT_TRUE(desk.start(listening_on("third"), {"desk", "third"})) << desk.error;
  LoopbackComputer& host = desk.other(0);
  LoopbackComputer& third = desk.other(1);
  const std::uint64_t epoch = 17;
  msg::Prepare prepare;
  prepare.epoch = epoch;
  prepare.keyboard = true;
  prepare.mouse = true;
  ASSERT_TRUE(host.link->send(desk.laptop.key, prepare).ok());
  ASSERT_TRUE(host.next_message<msg::Ready>());
  ASSERT_TRUE(host.link->send(desk.laptop.key, msg::Activate{epoch, false, true}).ok());
  ASSERT_TRUE(host.next_message<msg::Active>());

  auto told = third.next_message<msg::InUse>();
  ASSERT_TRUE(told);
  EXPECT_EQ(*told, (msg::InUse{desk.laptop.key, true}));
  // The host's input leaves: the next word to the third withdraws the report, so it was told
  // exactly once while the route stood.
  ASSERT_TRUE(host.link->send(desk.laptop.key, msg::Release{epoch}).ok());
  auto withdrawn = third.next_message<msg::InUse>();
  ASSERT_TRUE(withdrawn);
  EXPECT_EQ(*withdrawn, (msg::InUse{std::nullopt, false}));
}

}  // namespace
}  // namespace korvaned::engine::testing
