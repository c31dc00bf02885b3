// The sound part built alone with a recording context on a clock the test sets, on a sim sound
// system: the status's sound, the sound requests it answers, the ping of the computer this one
// sends its sound alone to, what a switch carries, the audio frames and how its sound ends.

#include <gtest/gtest.h>

#include "engine/pointer_pace.hpp"
#include "engine/ports/capture.hpp"
#include "engine/ports/idle.hpp"
#include "engine/ports/sim/sim_sound.hpp"
#include "engine/sound/sound_part.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_rt/clock.hpp"
#include "kr_test/answers.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::AudioNow;
using kr_api::Said;
using namespace std::chrono_literals;

// The sound of "base", whose "desk" is paired, granted this computer's sound and connected with
// `features`, on a sim sound system; `idle`: the idle watcher, when there is one.
struct SoundPartBench {
  RecordingContext ctx;
  SeatId host = seat(1);
  std::shared_ptr<kr_rt::ManualClock> clock = std::make_shared<kr_rt::ManualClock>(1000);
  std::shared_ptr<sim::SimSound> sound = std::make_shared<sim::SimSound>();
  std::shared_ptr<CaptureCells> cells = std::make_shared<CaptureCells>();
  std::unique_ptr<sound::SoundPart> part;

  explicit SoundPartBench(std::shared_ptr<IdleWatch> idle = nullptr,
                          const std::vector<std::string>& features = {
                              "audio.pcm.v1", "audio.alone.v1", "audio.listen.v1"}) {
    ctx.name = "base";
    kr_store::Grants grants;
    grants.sound = true;
    ctx.pair(host, "desk", grants);
    ctx.connect(host, features);
    part = std::make_unique<sound::SoundPart>(
        ctx, ctx, ctx, ctx, ctx, ctx.problems, ctx.guest_view, ctx, ctx,
        sound::SoundParts{sound, clock, ctx.link_in_use, seat(9), kr_core::Platform::Linux,
                          std::move(idle), cells});
  }
  void told(msg::ControlMessage m) { EXPECT_TRUE(part->on_peer_message(host, m)); }
  kr_api::Status status() {
    kr_api::Status out;
    part->fill_status(out);
    return out;
  }
  // The part's answer to `request`.
  std::string ask(kr_api::Request request) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    kr_api::RequestItem item{std::move(request), std::chrono::steady_clock::now() + 37s,
                             std::move(made.first)};
    EXPECT_TRUE(part->answer(item));
    auto got = made.second.try_recv();
    return got.ok() ? answer_text(got.value()) : "no answer";
  }
  // A sound step `ms` later.
  void step(std::uint64_t ms) {
    ctx.now_ms += ms;
    clock->advance(ms);
    part->step_sound(ctx.now_ms);
  }
  // This computer's keyboard and mouse are on desk under `epoch`, the gate word saying so.
  void forwarding_to_host(std::uint64_t epoch) {
    kr_core::gate::Move move;
    move.seat = host;
    ctx.gate_view.phase = kr_core::gate::phase::Forwarding{move};
    ctx.gate_view.epoch = epoch;
    ctx.input_is_away = true;
  }
  // Desk's sound alone plays here, asked for and started.
  void play_desks_sound() {
    (void)ask(kr_api::Request::SoundOnly{"desk"});
    step(10);
    const auto starts = ctx.recording->sent_of<msg::AudioStart>();
    ASSERT_EQ(starts.size(), 1U);
    told(msg::AudioState{starts[0].epoch, 1, false, ""});
    ASSERT_EQ(sound->playbacks.size(), 1U);
  }
  // The pings sent to desk, as (first, second, wide).
  std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint64_t>> pings() const {
    std::vector<std::tuple<std::uint8_t, std::uint8_t, std::uint64_t>> out;
    for (const auto& [to, d] : ctx.recording->datagrams) {
      const auto* ping = std::get_if<kr_link::OtherDatagram>(&d);
      if (to == host && ping) out.emplace_back(ping->first, ping->second, ping->wide);
    }
    return out;
  }
};

TEST(SoundStatus, SendingThisComputersSoundWithItsProblems) {
  struct Case {
    const char* name;
    bool mic;
    std::optional<std::string> sound_error, sound_note, mic_error, mic_note;
    AudioNow now;
    std::optional<Said> said, mic_said;
    std::optional<std::string> sound_from, mic_to;
  };
  const std::string broke = "the capture did not open in time";
  const std::string gone = "the speakers were unplugged";
  const Case cases[] = {
      {"sound alone, no microphone",
       false,
       {},
       {},
       {},
       {},
       AudioNow::Sending{"desk", false, {}},
       {},
       {},
       "base",
       {}},
      {"with the microphone",
       true,
       {},
       {},
       {},
       {},
       AudioNow::Sending{"desk", true, {}},
       {},
       {},
       "base",
       "base"},
      {"the capture broke",
       true,
       broke,
       gone,
       {},
       {},
       AudioNow::Failed{broke},
       Said::make("sound_broke").with("why", broke),
       {},
       {},
       {}},
      {"the capture's device is gone",
       false,
       {},
       gone,
       {},
       {},
       AudioNow::Failed{gone},
       Said::make("sound_no_device").with("why", gone),
       {},
       {},
       {}},
      {"the microphone did not arrive",
       true,
       {},
       {},
       broke,
       {},
       AudioNow::Sending{"desk", false, broke},
       {},
       Said::make("sound_mic_cannot_arrive").with("why", broke),
       "base",
       {}},
      {"the microphone's device note",
       true,
       {},
       {},
       {},
       gone,
       AudioNow::Sending{"desk", false, gone},
       {},
       Said::make("sound_no_device").with("why", gone),
       "base",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPartBench b;
    b.told(msg::AudioStart{1, c.mic, true});
    ASSERT_TRUE(b.part->router().route());
    ASSERT_EQ(b.sound->captures.size(), 1U);
    b.sound->captures[0].device->set(c.sound_error, c.sound_note);
    if (c.mic) {
      ASSERT_EQ(b.sound->playbacks.size(), 1U);
      b.sound->playbacks[0].device->set(c.mic_error, c.mic_note);
    }
    const kr_api::Status s = b.status();
    EXPECT_EQ(s.audio.now, c.now);
    EXPECT_EQ(s.audio.said, c.said);
    EXPECT_EQ(s.audio.mic_said, c.mic_said);
    EXPECT_EQ(s.devices.sound_from, c.sound_from);
    EXPECT_EQ(s.devices.mic_to, c.mic_to);
  }
}

TEST(SoundStatus, TheSoundDelayWhilePlayingAndTheSoundSentWhileSending) {
  kr_audio::PlaybackStats stats;
  stats.wait_avg_us = 30'000;
  stats.interval_p95_us = 10'200;
  stats.output_us = 20'000;
  stats.depth = 4;
  stats.floor = 3;
  stats.frames = 500;
  struct Case {
    const char* name;
    std::optional<std::pair<SeatId, std::uint32_t>> link;  // what the input route's pings say
    std::optional<std::uint32_t> link_us, total_us;
  };
  const Case cases[] = {
      {"no input route", std::nullopt, std::nullopt, 60'200},
      {"the input route goes to the sound's computer", std::pair{seat(1), 1'500u}, 1'500, 61'700},
      {"the input route goes to another computer", std::pair{seat(2), 1'500u}, std::nullopt,
       60'200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPartBench b;
    b.ctx.link_us = c.link;
    ASSERT_NO_FATAL_FAILURE(b.play_desks_sound());
    b.sound->playbacks[0].device->stats = stats;
    const kr_api::Status s = b.status();
    ASSERT_TRUE(s.latency.sound);
    EXPECT_EQ(s.latency.sound->from, "desk");
    EXPECT_EQ(s.latency.sound->link_us, c.link_us);
    EXPECT_EQ(s.latency.sound->total_us, c.total_us);
    EXPECT_EQ(s.latency.sound->depth_ms, 40U);
    EXPECT_EQ(s.latency.sound->wanted_ms, 30U);
    EXPECT_EQ(s.latency.sound_sent, std::nullopt);
  }
  // Sending this computer's sound: what was sent where, and no delay here.
  SoundPartBench b;
  b.told(msg::AudioStart{1, false, true});
  ASSERT_EQ(b.sound->captures.size(), 1U);
  const kr_api::Status s = b.status();
  EXPECT_EQ(s.latency.sound_sent, (kr_api::SoundSent{"desk", std::nullopt}));
  EXPECT_EQ(s.latency.sound, std::nullopt);
}

TEST(SoundPart, AnswersTheSoundRequestsAndLeavesTheRest) {
  using R = kr_api::Request;
  using Mode = kr_store::settings::SoundFollowMode;
  SoundPartBench b;
  struct Case {
    kr_api::Request request;
    std::string answer;
  };
  const Case cases[] = {
      {R::PeerVolume{"desk", 101, false}, "failed: a volume is 0 to 100, not 101"},
      {R::PeerVolume{"base", 50, false},
       "failed: no paired computer is called base: run `korvane peers` for the names "
       "[peer_unknown]"},
      {R::PeerVolume{"desk", 50, false}, "done: desk's sound plays at 50 in this headset"},
      {R::PeerVolume{"desk", 20, true}, "done: desk's sound is muted in this headset"},
      {R::SoundFollows{Mode::last_input},
       "done: sound comes to the headset from the computer used last, while no switch carries "
       "it"},
      {R::SoundStop{}, "done: no other computer's sound was playing in the headset"},
      {R::SoundOnly{"base"}, "done: no other computer's sound was playing in the headset"},
      {R::SoundOnly{"mini"},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]"},
  };
  for (const Case& c : cases) EXPECT_EQ(b.ask(c.request), c.answer);
  // Kept in memory, as no settings file is known.
  const auto& audio = b.ctx.settings_view.audio;
  EXPECT_EQ(audio.peers.at(*kr_core::id::SeatName::parse("desk")), (kr_core::PeerSound{20, true}));
  EXPECT_EQ(audio.sound_follows, Mode::last_input);
  EXPECT_EQ(b.ask(R::SoundFollows{Mode::route}),
            "done: sound comes to the headset with a switch, or when chosen alone");
  EXPECT_EQ(audio.sound_follows, Mode::route);

  // What is not the sound's goes on to the rest of the engine.
  for (kr_api::Request other : {kr_api::Request{R::Status{}}, kr_api::Request{R::Game{true}},
                                kr_api::Request{R::Travel{true, true, true, true, false}}}) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    kr_api::RequestItem item{std::move(other), std::chrono::steady_clock::now() + 37s,
                             std::move(made.first)};
    EXPECT_FALSE(b.part->answer(item));
  }
}

TEST(SoundPart, SoundAloneComesOnlyWhereItCan) {
  struct Case {
    const char* name;
    std::function<void(SoundPartBench&)> set_up;
    std::string answer;
    bool asked;  // whether desk is asked for its sound alone at the next step
  };
  const Case cases[] = {
      {"chosen", [](SoundPartBench&) {},
       "done: desk's sound comes to the headset here; keyboard and mouse stay where they are",
       true},
      {"desk is not connected", [](SoundPartBench& b) { b.ctx.seats.clear(); },
       "failed: desk is not connected; is korvaned running there? [sound_alone_offline]", false},
      {"desk's korvane is older",
       [](SoundPartBench& b) {
         b.ctx.connect(b.host, {"audio.pcm.v1", "audio.listen.v1"});
       },
       "failed: desk's korvane cannot send its sound without the keyboard: install the same "
       "version there [sound_alone_older]",
       false},
      {"the desk listens on desk",
       [](SoundPartBench& b) {
         b.ctx.settings_view.audio.listen =
             kr_core::ListenChoice::seat(*kr_core::id::SeatName::parse("desk"));
       },
       "failed: the desk listens on desk, not on this computer: choose its sound there "
       "[sound_alone_elsewhere]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPartBench b;
    c.set_up(b);
    EXPECT_EQ(b.ask(kr_api::Request::SoundOnly{"desk"}), c.answer);
    b.step(10);
    const auto starts = b.ctx.recording->sent_of<msg::AudioStart>();
    if (!c.asked) {
      EXPECT_TRUE(starts.empty());
      continue;
    }
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_TRUE(starts[0].alone);
    EXPECT_FALSE(starts[0].mic);
    EXPECT_EQ(b.status().audio.now, AudioNow{AudioNow::Asking{"desk"}});
    // Stopped again, the sound chosen alone is named.
    EXPECT_EQ(b.ask(kr_api::Request::SoundStop{}),
              "done: desk's sound no longer comes to the headset; this computer's own plays");
  }
}

TEST(SoundPart, AnAskerWhoseLinkWentDownIsHeardWithEpochsFromOneAgain) {
  SoundPartBench b;
  b.told(msg::AudioStart{5, false, true});
  ASSERT_EQ(b.sound->captures.size(), 1U);
  b.told(msg::AudioStop{5});
  // The same korvaned asking with an epoch not newer is not heard.
  b.told(msg::AudioStart{5, false, true});
  b.told(msg::AudioStart{4, false, true});
  EXPECT_EQ(b.sound->captures.size(), 1U);
  // Once its link went down, the next asker may be a korvaned started again, counting from 1.
  b.part->link_down(b.host);
  b.told(msg::AudioStart{1, false, true});
  EXPECT_EQ(b.sound->captures.size(), 2U);
  EXPECT_EQ(b.status().audio.now, (AudioNow{AudioNow::Sending{"desk", false, {}}}));
}

TEST(SoundPart, TheListenerOfThisComputersSoundAloneIsPingedOnceASecond) {
  SoundPartBench b;
  b.cells->health.store(2);
  b.told(msg::AudioStart{1, false, true});
  ASSERT_EQ(b.status().audio.now, (AudioNow{AudioNow::Sending{"desk", false, {}}}));
  b.step(0);
  using Ping = std::tuple<std::uint8_t, std::uint8_t, std::uint64_t>;
  EXPECT_EQ(b.pings(), (std::vector<Ping>{{1, 2, std::uint64_t{1000} << 32}}));
  b.step(999);
  EXPECT_EQ(b.pings().size(), 1U);
  // A capture health past the known ones reads as unknown.
  b.cells->health.store(9);
  b.step(1);
  EXPECT_EQ(b.pings(), (std::vector<Ping>{{1, 2, std::uint64_t{1000} << 32},
                                          {1, 0, std::uint64_t{2000} << 32}}));
  // While keyboard and mouse are on desk, the route's own pings do it.
  b.forwarding_to_host(3);
  b.step(1000);
  EXPECT_EQ(b.pings().size(), 2U);
}

TEST(SoundPart, ASwitchCarriesSoundAsItSays) {
  struct Case {
    const char* name;
    std::function<void(SoundPartBench&)> choose;
    bool away;
    std::optional<bool> asked_mic;  // none: desk is not asked for its sound
  };
  const Case cases[] = {
      {"sound and microphone",
       [](SoundPartBench& b) { b.part->switch_carries(true, b.host, true); }, true, true},
      {"sound without the microphone",
       [](SoundPartBench& b) { b.part->switch_carries(true, b.host, false); }, true, false},
      {"no sound", [](SoundPartBench& b) { b.part->switch_carries(false, b.host, true); }, true,
       std::nullopt},
      {"another computer's switch",
       [](SoundPartBench& b) { b.part->switch_carries(false, seat(2), false); }, true, false},
      {"keyboard and mouse not gone yet",
       [](SoundPartBench& b) { b.part->switch_carries(true, b.host, true); }, false, std::nullopt},
      {"the travel turned the sound off",
       [](SoundPartBench& b) {
         b.part->switch_carries(true, b.host, true);
         b.part->travel_set(false, true);
       },
       true, std::nullopt},
      {"the travel turned the sound on without the microphone",
       [](SoundPartBench& b) {
         b.part->switch_carries(false, b.host, true);
         b.part->travel_set(true, false);
       },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPartBench b;
    c.choose(b);
    b.forwarding_to_host(4);
    b.ctx.input_is_away = c.away;
    b.step(10);
    const auto starts = b.ctx.recording->sent_of<msg::AudioStart>();
    if (!c.asked_mic) {
      EXPECT_TRUE(starts.empty());
      continue;
    }
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].mic, *c.asked_mic);
    EXPECT_FALSE(starts[0].alone);
  }
}

TEST(SoundPart, TakesTheAudioFramesOfItsRouteAndNoOtherLinkEvent) {
  SoundPartBench b;
  // Desk hears this computer's sound and lends its microphone, which plays here.
  b.told(msg::AudioStart{1, true, true});
  ASSERT_EQ(b.sound->playbacks.size(), 1U);
  msg::AudioFrame frame;
  frame.samples = {1, 2, 3, 4};
  frame.stream = 1;
  frame.seq = 7;
  kr_link::LinkEvent audio = kr_link::event::Audio{b.host, frame};
  EXPECT_TRUE(b.part->on_link_event(audio));
  // Another computer's frame is taken and dropped.
  kr_link::LinkEvent stray = kr_link::event::Audio{seat(2), frame};
  EXPECT_TRUE(b.part->on_link_event(stray));
  const auto pushed = b.sound->playbacks[0].device->pushes();
  ASSERT_EQ(pushed.size(), 1U);
  EXPECT_EQ(pushed[0].seq, 7U);
  EXPECT_EQ(pushed[0].samples, frame.samples);

  kr_link::LinkEvent down = kr_link::event::Down{b.host, "gone", false};
  EXPECT_FALSE(b.part->on_link_event(down));
}

TEST(SoundPart, ItsSoundEndsAtAStopOrWhenTheLinkGoesDown) {
  struct Case {
    const char* name;
    std::function<void(sound::SoundPart&, const SeatId&)> end;
    bool ends;
    bool told;  // whether desk hears AudioStop
  };
  const Case cases[] = {
      {"korvaned stops",
       [](sound::SoundPart& p, const SeatId&) { p.stop_sound("korvaned is stopping"); }, true,
       true},
      {"the link went down", [](sound::SoundPart& p, const SeatId& s) { p.link_down(s); }, true,
       false},
      {"another computer's link went down",
       [](sound::SoundPart& p, const SeatId&) { p.link_down(seat(2)); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPartBench b;
    b.told(msg::AudioStart{5, false, true});
    ASSERT_TRUE(b.part->sounding());
    ASSERT_TRUE(b.part->mute_pending());
    c.end(*b.part, b.host);
    EXPECT_EQ(b.part->mute_pending(), !c.ends);
    EXPECT_EQ(b.part->sounding(), !c.ends);
    EXPECT_EQ(b.ctx.recording->sent_of<msg::AudioStop>(),
              c.told ? std::vector<msg::AudioStop>{{5}} : std::vector<msg::AudioStop>{});
  }
}

TEST(SoundPart, PlaysWithGameModesShortDelayOnlyWhileTheLinkToTheSenderIsSteady) {
  struct Case {
    const char* name;
    std::optional<PaceVerdict> verdict;  // noted at 1000 ms, the bench's start
    std::uint64_t later_ms;              // the hint comes this long after the verdict
    bool game;
  };
  const SeatId desk = seat(1);
  const Case cases[] = {
      {"steady link to the sender", PaceVerdict{true, desk, 1000}, 10, true},
      {"steady, noted a minute ago", PaceVerdict{true, desk, 1000}, 60'000, true},
      {"no verdict", std::nullopt, 10, false},
      {"the link is not steady", PaceVerdict{false, desk, 1000}, 10, false},
      {"steady link to another computer", PaceVerdict{true, seat(2), 1000}, 10, false},
      {"steady, noted more than a minute ago", PaceVerdict{true, desk, 1000}, 60'001, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundPartBench b;
    ASSERT_EQ(b.host, desk);
    // Desk's sound alone plays here.
    ASSERT_NO_FATAL_FAILURE(b.play_desks_sound());
    const auto& device = *b.sound->playbacks[0].device;
    b.part->playback_hint(c.verdict ? &*c.verdict : nullptr, 1000 + c.later_ms);
    EXPECT_EQ(device.game_hint(), std::optional<bool>(c.game));
  }
  // This computer's own sound sent, with the microphone played from desk: no hint.
  SoundPartBench b;
  b.told(msg::AudioStart{1, true, true});
  ASSERT_EQ(b.sound->playbacks.size(), 1U);
  const PaceVerdict steady{true, b.host, 1000};
  b.part->playback_hint(&steady, 1010);
  EXPECT_EQ(b.sound->playbacks[0].device->game_hint(), std::nullopt);
}

// An idle watcher that says when this computer was last used and records what it was asked.
class RecordingIdle final : public IdleWatch {
 public:
  std::optional<std::uint64_t> last;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;  // (now, until)
  void keep_until(std::uint64_t now_ms, std::uint64_t until_ms) override {
    kept.emplace_back(now_ms, until_ms);
  }
  std::optional<std::uint64_t> last_input_ms() override { return last; }
};

TEST(LastUse, APeersQuestionKeepsTheWatcherSamplingAndIsAnsweredFromItsReading) {
  auto idle = std::make_shared<RecordingIdle>();
  SoundPartBench b(idle);
  // lab is connected too, but may not have the sound.
  kr_store::Grants no_sound;
  no_sound.sound = false;
  b.ctx.pair(seat(3), "lab", no_sound);
  b.ctx.connect(seat(3), {"audio.listen.v1"});
  const std::uint64_t now = b.ctx.now_ms;
  // Nothing read yet: the answer does not know.
  b.told(msg::IdleAsk{});
  ASSERT_EQ(idle->kept.size(), 1u);
  EXPECT_EQ(idle->kept[0], std::make_pair(now, now + 2000));
  auto answers = b.ctx.recording->sent_of<msg::Idle>();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].idle_ms, std::nullopt);
  // Used 300 ms before now, as the watcher read it.
  idle->last = now - 300;
  b.ctx.now_ms += 250;
  b.clock->advance(250);
  b.told(msg::IdleAsk{});
  answers = b.ctx.recording->sent_of<msg::Idle>();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].idle_ms, 550u);
  // lab may not have the sound: its question does not keep the watcher sampling.
  EXPECT_TRUE(b.part->on_peer_message(seat(3), msg::IdleAsk{}));
  EXPECT_EQ(idle->kept.size(), 2u);
}

}  // namespace
}  // namespace korvaned::engine::testing
