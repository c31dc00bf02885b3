#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/ports/sim/sim_sound.hpp"
#include "engine/sound/sound_router.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine {
namespace {

namespace msg = kr_core::msg;
using kr_rt::log::Level;
using sound::ListenWhere;
using sound::SoundRole;
using Status = sound::SoundStatus::Kind;
using testing::LogLines;
using testing::RecordingLink;
using testing::seat;

SeatEntry entry_with(std::vector<std::string_view> features) {
  SeatEntry e;
  for (std::string_view f : features) {
    for (std::size_t i = 0; i < kFeatureNames.size(); ++i) {
      if (kFeatureNames[i] == f) e.flags[i] = true;
    }
  }
  return e;
}

// The engine around the sound, as far as the sound sees it: a roster, the connected computers
// and the control messages sent.
struct FakeOutlets final : sound::SoundOutlets {
  struct Peer {
    std::string name;
    bool granted = true;
  };
  std::map<SeatId, Peer> roster;
  std::map<SeatId, SeatEntry> connected;
  std::vector<std::pair<SeatId, msg::ControlMessage>> sent;
  std::vector<std::string> posted;
  std::optional<std::string> refuse;
  std::uint64_t next_epoch = 100;

  std::optional<std::string> send(const SeatId& to, const msg::ControlMessage& m) override {
    if (refuse) return refuse;
    sent.emplace_back(to, m);
    return std::nullopt;
  }
  std::string seat_name(const SeatId& s) override {
    auto it = roster.find(s);
    return it == roster.end() ? s.fingerprint() : it->second.name;
  }
  void post(std::string sentence, kr_api::Said, std::optional<SeatId>, std::uint64_t) override {
    posted.push_back(std::move(sentence));
  }
  const SeatEntry* connected_entry(const SeatId& s) const override {
    auto it = connected.find(s);
    return it == connected.end() ? nullptr : &it->second;
  }
  bool sound_granted(const SeatId& s) const override {
    auto it = roster.find(s);
    return it != roster.end() && it->second.granted;
  }
  std::optional<SeatId> seat_named(std::string_view name) const override {
    for (const auto& [id, p] : roster) {
      if (p.name == name) return id;
    }
    return std::nullopt;
  }
  std::uint64_t take_epoch() override { return next_epoch++; }
  std::vector<SeatId> connected_seats() const override {
    std::vector<SeatId> out;
    for (const auto& entry : connected) out.push_back(entry.first);
    return out;
  }

  template <class T>
  std::vector<std::pair<SeatId, T>> sent_of() const {
    std::vector<std::pair<SeatId, T>> out;
    for (const auto& [to, m] : sent) {
      if (const T* t = m.template as<T>()) out.emplace_back(to, *t);
    }
    return out;
  }
};

struct SoundBench {
  std::shared_ptr<kr_rt::ManualClock> clock = std::make_shared<kr_rt::ManualClock>(1000);
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  std::shared_ptr<sim::SimSound> backend = std::make_shared<sim::SimSound>();
  FakeOutlets outlets;
  sound::SoundRouter router{outlets, backend, clock, link, seat(9), "here"};
  sound::SoundContext ctx;

  SoundBench() {
    outlets.roster[seat(2)] = {"alpha", true};
    outlets.roster[seat(3)] = {"beta", true};
    outlets.connected[seat(2)] =
        entry_with({"audio.pcm.v1", "audio.alone.v1", "audio.listen.v1", "activity.idle.v1"});
    outlets.connected[seat(3)] =
        entry_with({"audio.pcm.v1", "audio.alone.v1", "audio.listen.v1", "activity.idle.v1"});
    ctx.now = 1000;
  }
  void step(std::uint64_t now) {
    ctx.now = now;
    router.step(ctx);
  }
  // This computer's keyboard and mouse are on alpha with the route's generation.
  void aim_at_alpha(std::uint64_t generation) {
    ctx.aim = sound::SoundContext::Aim{seat(2), generation, std::nullopt, std::nullopt};
    ctx.gate_home = false;
  }
  // Keyboard and mouse on alpha, whose sound is asked for at 1000; gives that time.
  std::uint64_t asking_alpha(std::uint64_t generation) {
    aim_at_alpha(generation);
    step(1000);
    return 1000;
  }
  void start(const SeatId& from, std::uint64_t epoch, bool alone, bool mic = false) {
    router.on_audio_start(from, msg::AudioStart{epoch, mic, alone}, ctx);
  }
  void state(const SeatId& from, std::uint64_t epoch, std::uint8_t reply, bool mic = false,
             std::string detail = {}) {
    router.on_audio_state(from, msg::AudioState{epoch, reply, mic, std::move(detail)}, ctx);
  }
  std::vector<msg::AudioState> states_to(const SeatId& to) const {
    std::vector<msg::AudioState> out;
    for (const auto& [s, m] : outlets.sent_of<msg::AudioState>()) {
      if (s == to) out.push_back(m);
    }
    return out;
  }
  Status status() const { return router.route()->status.kind; }
};

// --- the asked computer -------------------------------------------------------------------------

TEST(SoundMessages, ASoundAloneIsTakenOnlyWithAGreaterEpoch) {
  SoundBench b;
  b.start(seat(2), 7, true);
  ASSERT_EQ(b.states_to(seat(2)).size(), 1U);
  EXPECT_EQ(b.states_to(seat(2))[0].reply, 1);
  for (std::uint64_t epoch : {7, 6}) {
    b.start(seat(2), epoch, true);
    EXPECT_EQ(b.states_to(seat(2)).size(), 1U) << epoch;
  }
  EXPECT_EQ(b.backend->captures.size(), 1U);
  b.start(seat(2), 8, true);
  EXPECT_EQ(b.states_to(seat(2)).size(), 2U);
  EXPECT_EQ(b.router.route()->epoch, 8U);
  // The sound of epoch 7 was told to stop before the new one began.
  ASSERT_EQ(b.outlets.sent_of<msg::AudioStop>().size(), 1U);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStop>()[0].second.epoch, 7U);
  EXPECT_FALSE(b.backend->captures[0].device->is_held());
}

TEST(SoundMessages, WithoutTheGrantTheAnswerSaysSo) {
  SoundBench b;
  b.outlets.roster[seat(2)].granted = false;
  b.start(seat(2), 1, true);
  auto states = b.states_to(seat(2));
  ASSERT_EQ(states.size(), 1U);
  EXPECT_EQ(states[0].reply, 2);
  EXPECT_EQ(states[0].detail,
            "its sound is not allowed to go to this computer: turn the sound grant on there");
  EXPECT_EQ(states[0].detail.size(), 78U);
  EXPECT_FALSE(b.router.route());
}

TEST(SoundMessages, ARoutesSoundMustCarryTheGuestRoutesEpoch) {
  SoundBench b;
  b.ctx.guest = sound::SoundContext::Guest{seat(2), 40, true};
  b.start(seat(2), 41, false);
  b.start(seat(3), 40, false);
  EXPECT_TRUE(b.outlets.sent.empty());
  b.start(seat(2), 40, false);
  ASSERT_EQ(b.states_to(seat(2)).size(), 1U);
  EXPECT_EQ(b.router.route()->role, SoundRole::Source);
  EXPECT_EQ(b.status(), Status::Playing);
}

TEST(SoundMessages, TheDesksChoiceAndACaptureThatFailsAreAnswered) {
  struct Case {
    ListenWhere listen;
    std::optional<std::string> capture_fails;
    std::uint8_t reply;
    std::string detail;
  };
  const Case cases[] = {
      {{ListenWhere::Kind::Own, {}},
       std::nullopt,
       2,
       "the desk listens on each computer's own speakers"},
      {{ListenWhere::Kind::Bluetooth, {}},
       std::nullopt,
       2,
       "the desk's Bluetooth headset moves to the computer in use, and no sound crosses"},
      {{ListenWhere::Kind::Nowhere, {}},
       std::string("device busy"),
       4,
       "this computer's sound cannot be captured: device busy"},
      {{ListenWhere::Kind::Seat, "here"}, std::nullopt, 3, ""},
  };
  for (const Case& c : cases) {
    SoundBench b;
    b.ctx.guest = sound::SoundContext::Guest{seat(2), 5, true};
    b.ctx.listen = c.listen;
    b.step(1000);
    b.backend->capture_fails = c.capture_fails;
    b.start(seat(2), 5, false);
    auto states = b.states_to(seat(2));
    ASSERT_EQ(states.size(), 1U) << c.detail;
    EXPECT_EQ(states[0].reply, c.reply) << c.detail;
    EXPECT_EQ(states[0].detail, c.detail);
  }
}

TEST(SoundMessages, ListeningElsewhereAnswersBusyAndANewListenerReplacesTheOld) {
  SoundBench b;
  b.aim_at_alpha(3);
  b.step(1000);
  ASSERT_EQ(b.router.route()->role, SoundRole::Listener);
  b.start(seat(3), 1, true);
  ASSERT_EQ(b.states_to(seat(3)).size(), 1U);
  EXPECT_EQ(b.states_to(seat(3))[0].reply, 5);

  SoundBench c;
  c.start(seat(2), 1, true);
  c.start(seat(3), 1, true);
  EXPECT_EQ(c.router.route()->peer, seat(3));
  ASSERT_EQ(c.outlets.sent_of<msg::AudioStop>().size(), 1U);
  EXPECT_EQ(c.outlets.sent_of<msg::AudioStop>()[0].first, seat(2));
}

TEST(SoundMessages, TheMicrophoneArrivesOrSaysWhyNot) {
  SoundBench b;
  b.start(seat(2), 1, true, true);
  ASSERT_EQ(b.states_to(seat(2)).size(), 1U);
  EXPECT_TRUE(b.states_to(seat(2))[0].mic);
  ASSERT_TRUE(b.backend->last_playback(PlaybackKind::Microphone));

  SoundBench c;
  c.backend->mic_playback_fails = "no virtual device";
  c.start(seat(2), 1, true, true);
  auto states = c.states_to(seat(2));
  ASSERT_EQ(states.size(), 1U);
  EXPECT_EQ(states[0].reply, 1);
  EXPECT_FALSE(states[0].mic);
  EXPECT_EQ(states[0].detail, "no virtual device");
  EXPECT_EQ(c.router.route()->status.notice_code(), "sound_mic_cannot_arrive");
}

// --- the listening computer ---------------------------------------------------------------------

TEST(SoundMessages, AListenerAsksPlaysAtItsVolumeAndShowsTheStop) {
  LogLines logs;
  SoundBench b;
  b.aim_at_alpha(12);
  b.step(1000);
  auto starts = b.outlets.sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].second, (msg::AudioStart{12, false, false}));
  EXPECT_EQ(b.status(), Status::Asking);
  b.step(1100);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStart>().size(), 1U);

  b.state(seat(2), 12, 1);
  ASSERT_EQ(b.status(), Status::Playing);
  auto playback = b.backend->last_playback(PlaybackKind::PeerSound);
  ASSERT_TRUE(playback);
  msg::AudioFrame frame;
  frame.stream = 12;
  frame.seq = 1;
  frame.samples = {1000, -1000};
  b.router.on_frame(seat(2), frame, kr_core::PeerSound{50, false});
  // Frames of another epoch or another computer are dropped.
  frame.stream = 11;
  b.router.on_frame(seat(2), frame, kr_core::PeerSound{50, false});
  frame.stream = 12;
  b.router.on_frame(seat(3), frame, kr_core::PeerSound{50, false});
  auto pushed = playback->device->pushes();
  ASSERT_EQ(pushed.size(), 1U);
  EXPECT_EQ(pushed[0].samples, (std::vector<std::int16_t>{250, -250}));

  // A late "not sent" changes nothing once the sound plays.
  b.state(seat(2), 12, 2, false, "late");
  EXPECT_EQ(b.status(), Status::Playing);
  b.router.on_audio_stop(seat(2), msg::AudioStop{11});
  EXPECT_EQ(b.status(), Status::Playing);
  b.router.on_audio_stop(seat(2), msg::AudioStop{12});
  EXPECT_EQ(b.status(), Status::Off);
  EXPECT_EQ(b.router.route()->status.text, "alpha stopped its sound");
  EXPECT_FALSE(playback->device->is_held());
  EXPECT_TRUE(logs.has(Level::info, "sound: alpha stopped its sound"));
}

TEST(SoundMessages, AFailureReplyEndsThePlayingAtAnyTime) {
  SoundBench b;
  b.aim_at_alpha(2);
  b.step(1000);
  b.state(seat(2), 2, 1);
  ASSERT_EQ(b.status(), Status::Playing);
  b.state(seat(2), 2, 4, false, "device gone");
  EXPECT_EQ(b.status(), Status::Failed);
  EXPECT_EQ(b.router.route()->status.text, "alpha: device gone");
  EXPECT_EQ(b.router.route()->status.notice_code(), "sound_peer_failed");
  EXPECT_FALSE(b.backend->last_playback(PlaybackKind::PeerSound)->device->is_held());
}

// --- upkeep
// ---------------------------------------------------------------------------------------

// Plays alpha's route sound until its playback fails for `reason`, then lets the upkeep schedule
// the next ask; gives the delay in seconds, or none when it gave up.
std::optional<std::uint64_t> fail_once(SoundBench& b, std::uint64_t& now, bool broke) {
  const std::uint64_t epoch = b.router.route()->epoch;
  b.state(seat(2), epoch, 1);
  EXPECT_EQ(b.status(), Status::Playing);
  auto device = b.backend->last_playback(PlaybackKind::PeerSound)->device;
  b.step(now);
  if (broke) {
    device->set(std::string("device broke"), std::nullopt);
  } else {
    device->set(std::nullopt, std::string("no sound device"));
    b.step(now);
    now += sound::kNoDeviceMs;
  }
  b.step(now);
  EXPECT_EQ(b.status(), Status::Failed);
  EXPECT_EQ(b.router.route()->status.notice_code(), broke ? "sound_broke" : "sound_no_device");
  b.step(now);
  if (b.router.route()->retry == sound::RetryKind::GivenUp) return std::nullopt;
  EXPECT_EQ(b.router.route()->retry, sound::RetryKind::At);
  const std::uint64_t delay = b.router.route()->retry_at - now;
  // Nothing is asked a moment early; at the time the route is asked for again.
  const std::size_t asked = b.outlets.sent_of<msg::AudioStart>().size();
  now += delay - 1;
  b.step(now);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStart>().size(), asked);
  now += 1;
  b.step(now);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStart>().size(), asked + 1);
  EXPECT_EQ(b.status(), Status::Asking);
  return delay / 1000;
}

TEST(SoundUpkeep, TheSameFailureIsAskedAgainAfterFiveAndTenSecondsThenGivenUp) {
  LogLines logs;
  SoundBench b;
  std::uint64_t now = b.asking_alpha(4);
  EXPECT_EQ(fail_once(b, now, true), 5U);
  EXPECT_EQ(fail_once(b, now, true), 10U);
  EXPECT_EQ(fail_once(b, now, true), std::nullopt);
  EXPECT_EQ(logs.count(Level::warn,
                       "sound: alpha's sound failed 3 times in a row for the same reason, so it is "
                       "not asked again until something changes: a new route, the sound "
                       "settings, or choosing it again"),
            1);
  const std::size_t asked = b.outlets.sent_of<msg::AudioStart>().size();
  for (int i = 0; i < 5; ++i) b.step(now += 60000);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStart>().size(), asked);
  // A new route starts afresh.
  b.aim_at_alpha(5);
  b.step(now += 1);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStart>().size(), asked + 1);
  EXPECT_EQ(b.status(), Status::Asking);
}

TEST(SoundUpkeep, AlternatingFailuresBackOffToAMinuteAndNeverGiveUp) {
  SoundBench b;
  std::uint64_t now = b.asking_alpha(4);
  std::vector<std::uint64_t> delays;
  for (int i = 0; i < 7; ++i) {
    auto d = fail_once(b, now, i % 2 == 0);
    ASSERT_TRUE(d.has_value()) << i;
    delays.push_back(*d);
  }
  EXPECT_EQ(delays, (std::vector<std::uint64_t>{5, 10, 20, 40, 60, 60, 60}));
}

TEST(SoundUpkeep, AFailureAfterAMinuteOfPlayingStartsTheCountAfresh) {
  SoundBench b;
  std::uint64_t now = b.asking_alpha(4);
  EXPECT_EQ(fail_once(b, now, true), 5U);
  EXPECT_EQ(fail_once(b, now, true), 10U);
  b.state(seat(2), 4, 1);
  b.step(now);
  now += 61000;
  b.backend->last_playback(PlaybackKind::PeerSound)->device->set(std::string("x"), std::nullopt);
  b.step(now);
  b.step(now);
  EXPECT_EQ(b.router.route()->retry_at - now, 5000U);
}

TEST(SoundUpkeep, AMissingDeviceIsBorneForJustUnderFiveSeconds) {
  LogLines logs;
  SoundBench b;
  b.start(seat(2), 1, true);
  auto device = b.backend->last_capture(CaptureKind::OwnSound)->device;
  b.step(1000);
  b.router.heard_from(seat(2), 1000);
  device->set(std::nullopt, std::string("no sound device"));
  b.step(1000);
  b.router.heard_from(seat(2), 5900);
  b.step(5900);
  EXPECT_EQ(b.status(), Status::Playing);
  device->set(std::nullopt, std::nullopt);
  b.step(5950);
  EXPECT_EQ(b.status(), Status::Playing);
  EXPECT_FALSE(b.router.route()->no_device_since);

  device->set(std::nullopt, std::string("no sound device"));
  b.router.heard_from(seat(2), 6000);
  b.step(6000);
  b.router.heard_from(seat(2), 10999);
  b.step(10999);
  EXPECT_EQ(b.status(), Status::Playing);
  b.step(11000);
  EXPECT_EQ(b.status(), Status::Failed);
  EXPECT_EQ(b.router.route()->status.notice_code(), "sound_no_device");
  EXPECT_TRUE(logs.has(Level::warn,
                       "sound: no sound device for 5 s (no sound device), so the "
                       "sound with alpha fails until there is one"));
  auto states = b.states_to(seat(2));
  EXPECT_EQ(states.back().reply, 4);
  EXPECT_EQ(states.back().detail, "no sound device");
  // The device is kept to see it come back; then the listener may ask again.
  ASSERT_TRUE(device->is_held());
  device->set(std::nullopt, std::nullopt);
  b.step(12000);
  EXPECT_FALSE(b.router.route());
  EXPECT_EQ(b.states_to(seat(2)).back().reply, 1);
}

TEST(SoundUpkeep, ASilentListenerEndsASoundAloneAfterTenSeconds) {
  LogLines logs;
  SoundBench b;
  b.start(seat(2), 1, true);
  b.step(1000);
  b.router.heard_from(seat(2), 4000);
  b.step(13999);
  EXPECT_EQ(b.status(), Status::Playing);
  b.step(14000);
  EXPECT_FALSE(b.router.route());
  auto states = b.states_to(seat(2));
  EXPECT_EQ(states.back().reply, 4);
  EXPECT_EQ(states.back().detail, "it heard nothing from here for 10 s");
  EXPECT_TRUE(
      logs.has(Level::info, "sound: alpha has answered nothing for 10 s, so its sound alone ends"));
  EXPECT_FALSE(b.backend->last_capture(CaptureKind::OwnSound)->device->is_held());
}

TEST(SoundUpkeep, MicrophoneNewsIsToldOncePerChange) {
  SoundBench b;
  b.start(seat(2), 1, true, true);
  b.step(1000);
  auto mic = b.backend->last_playback(PlaybackKind::Microphone)->device;
  const std::size_t before = b.states_to(seat(2)).size();
  mic->set(std::string("device taken"), std::nullopt);
  for (std::uint64_t t = 1100; t < 1500; t += 100) {
    b.router.heard_from(seat(2), t);
    b.step(t);
  }
  auto states = b.states_to(seat(2));
  ASSERT_EQ(states.size(), before + 1);
  EXPECT_FALSE(states.back().mic);
  EXPECT_EQ(states.back().detail, "device taken");
  mic->set(std::nullopt, std::nullopt);
  b.step(1500);
  b.step(1600);
  states = b.states_to(seat(2));
  ASSERT_EQ(states.size(), before + 2);
  EXPECT_TRUE(states.back().mic);
}

// --- the computer in use ----------------------------------------------------------------------

TEST(SoundInUse, TheListeningComputerIsToldOnceAndWhenTheGuestLeaves) {
  SoundBench b;
  b.ctx.listen = ListenWhere{ListenWhere::Kind::Seat, "beta"};
  b.ctx.guest = sound::SoundContext::Guest{seat(2), 8, true};
  for (std::uint64_t t = 1000; t < 1500; t += 100) b.step(t);
  auto told = b.outlets.sent_of<msg::InUse>();
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0].first, seat(3));
  EXPECT_EQ(told[0].second, (msg::InUse{seat(9), true}));
  b.ctx.guest.reset();
  b.step(1600);
  b.step(1700);
  told = b.outlets.sent_of<msg::InUse>();
  ASSERT_EQ(told.size(), 2U);
  EXPECT_EQ(told[1].second, (msg::InUse{std::nullopt, false}));
}

TEST(SoundInUse, AListenerWithoutTheFeatureIsNotTold) {
  SoundBench b;
  b.outlets.connected[seat(3)] = entry_with({"audio.pcm.v1"});
  b.ctx.listen = ListenWhere{ListenWhere::Kind::Seat, "beta"};
  b.ctx.guest = sound::SoundContext::Guest{seat(2), 8, true};
  b.step(1000);
  EXPECT_TRUE(b.outlets.sent_of<msg::InUse>().empty());
  b.outlets.connected[seat(3)] = entry_with({"audio.listen.v1"});
  b.step(1100);
  b.step(1200);
  EXPECT_EQ(b.outlets.sent_of<msg::InUse>().size(), 1U);
}

TEST(SoundInUse, TheDeskAsksTheLatestComputerInUseForItsSoundAlone) {
  SoundBench b;
  b.ctx.listen = ListenWhere{ListenWhere::Kind::Seat, "here"};
  b.router.on_in_use(seat(2), msg::InUse{seat(2), true});
  b.router.on_in_use(seat(3), msg::InUse{seat(2), true});
  EXPECT_EQ(b.router.in_use().size(), 1U);
  b.router.on_in_use(seat(3), msg::InUse{seat(3), false});
  b.step(1000);
  auto starts = b.outlets.sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].first, seat(3));
  EXPECT_EQ(starts[0].second, (msg::AudioStart{100, false, true}));
  // Beta withdraws: alpha's report is the latest, so the sound alone moves there.
  b.router.on_in_use(seat(3), msg::InUse{std::nullopt, false});
  b.step(1100);
  starts = b.outlets.sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 2U);
  EXPECT_EQ(starts[1].first, seat(2));
  EXPECT_EQ(starts[1].second.epoch, 101U);
}

// --- last use ---------------------------------------------------------------------------------

TEST(SoundLastUse, AnswersAreSpacedAndSayHowLongAgoOnlyToTheGranted) {
  struct Case {
    std::uint64_t apart;
    std::size_t answers;
  };
  for (const Case c : {Case{249, 1}, Case{250, 2}}) {
    SoundBench b;
    b.router.on_idle_ask(seat(2), 1000);
    b.router.on_idle_ask(seat(2), 1000 + c.apart);
    EXPECT_EQ(b.outlets.sent_of<msg::Idle>().size(), c.answers) << c.apart;
  }
  SoundBench b;
  b.router.note_local_activity(400);
  b.router.on_idle_ask(seat(2), 1000);
  b.outlets.roster[seat(3)].granted = false;
  b.router.on_idle_ask(seat(3), 1000);
  auto idle = b.outlets.sent_of<msg::Idle>();
  ASSERT_EQ(idle.size(), 2U);
  EXPECT_EQ(idle[0].second.idle_ms, std::optional<std::uint32_t>(600));
  EXPECT_EQ(idle[1].second.idle_ms, std::nullopt);
}

TEST(SoundLastUse, AnAnswerCountsForTwoSecondsAndUpToADayAgo) {
  struct Case {
    std::uint64_t after;
    std::optional<std::uint32_t> idle_ms;
    bool recorded;
  };
  const Case cases[] = {
      {2000, 100, true},      {2001, 100, false},       {0, 86'400'000, true},
      {0, 86'400'001, false}, {0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SoundBench b;
    b.ctx.follows_last_input = true;
    b.router.ask_activity(b.ctx);
    ASSERT_EQ(b.outlets.sent_of<msg::IdleAsk>().size(), 2U);
    const std::uint64_t now = 1000 + c.after;
    b.router.on_idle(seat(2), msg::Idle{c.idle_ms}, now);
    EXPECT_EQ(b.router.last_used().contains(seat(2)), c.recorded) << c.after;
    // The ask is used up by its answer.
    b.router.on_idle(seat(2), msg::Idle{0}, now);
    if (c.recorded && c.idle_ms) {
      const std::uint64_t at = now > *c.idle_ms ? now - *c.idle_ms : 0;
      EXPECT_EQ(b.router.last_used().at(seat(2)), at);
    }
  }
}

TEST(SoundLastUse, APeerUsedASecondAfterTheChosenOneTakesTheSound) {
  SoundBench b;
  b.ctx.follows_last_input = true;
  auto used = [&](const SeatId& who, std::uint64_t now, std::uint32_t idle_ms) {
    b.ctx.now = now;
    b.router.ask_activity(b.ctx);
    b.router.on_idle(who, msg::Idle{idle_ms}, now);
    b.step(now);
  };
  used(seat(2), 10000, 0);
  auto starts = b.outlets.sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_EQ(starts[0].first, seat(2));
  EXPECT_TRUE(starts[0].second.alone);
  // Used 400 ms later: not enough to take the sound.
  used(seat(3), 10500, 100);
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStart>().size(), 1U);
  // A full second after the chosen one: the sound moves.
  used(seat(3), 11000, 0);
  starts = b.outlets.sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 2U);
  EXPECT_EQ(starts[1].first, seat(3));
  ASSERT_FALSE(b.outlets.sent_of<msg::AudioStop>().empty());
  EXPECT_EQ(b.outlets.sent_of<msg::AudioStop>().back().first, seat(2));
  // This computer used later than both: the sound stays here.
  b.router.note_local_activity(12500);
  b.step(12500);
  EXPECT_FALSE(b.router.route());
}

TEST(ActivityWatch, OnlyAStoppedWatcherIsWoken) {
  int wakes = 0;
  sound::ActivityWatch watch([&] { ++wakes; });
  watch.keep_until(3000, 1000);
  EXPECT_EQ(wakes, 1);
  watch.keep_until(3500, 2000);
  EXPECT_EQ(wakes, 1);
  // An earlier time does not lower it.
  watch.keep_until(2500, 3400);
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(watch.record()->until, 3500U);
  watch.keep_until(6000, 3500);
  EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace korvaned::engine
