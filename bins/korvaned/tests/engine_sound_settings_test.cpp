// What a switch moves in words and what it carries, and the status's sound as the whole status
// shows it: where the desk listens and whether sound goes with a switch.

#include <gtest/gtest.h>

#include "engine/ports/sim/sim_sound.hpp"
#include "engine/travel.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/log_lines.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::AudioNow;
using namespace std::chrono_literals;

// The travel request's answer: an engine built alone saves at once, so it comes before the call
// ends.
kr_api::Response travel_now(EngineBench& bench, const kr_api::Travel& travel) {
  auto got = bench.ask(travel).try_recv();
  EXPECT_TRUE(got.ok());
  return got.ok() ? std::move(got).value() : kr_api::Response::failed("no answer");
}

TEST(TravelWords, EachChoiceInOneSentence) {
  struct Case {
    kr_api::Travel travel;
    const char* words;
  };
  const Case cases[] = {
      {{false, false, false, false, false},
       "nothing: turn on the keyboard, the mouse, sound or the monitor"},
      {{false, false, false, true, false},
       "nothing: turn on the keyboard, the mouse, sound or the monitor"},
      {{false, false, false, false, true}, "only the monitor"},
      {{false, false, true, false, true}, "only the sound to the headset"},
      {{false, false, true, true, false},
       "only the sound to the headset, and the headset's microphone back"},
      {{true, true, false, true, false}, "keyboard and mouse"},
      {{true, false, false, false, false}, "the keyboard"},
      {{false, true, false, false, true}, "the mouse, and the monitor"},
      {{true, false, true, true, true},
       "the keyboard, the monitor, the sound, and the headset's microphone"},
      {{true, true, true, false, false}, "keyboard and mouse, and the sound"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(travel_text(c.travel), c.words) << c.travel.keyboard << c.travel.mouse
                                              << c.travel.sound << c.travel.mic << c.travel.monitor;
  }
}

// An engine called base with a sound system and desk paired, granted this computer's sound and
// connected with the sound features.
// `audio`: the sound settings it starts with.
struct SoundStatusBench : GateBench {
  explicit SoundStatusBench(std::shared_ptr<sim::SimSound> sim = std::make_shared<sim::SimSound>(),
                            std::optional<SharedMonitor> monitor = std::nullopt,
                            kr_store::settings::AudioSettings audio = {})
      : GateBench({"audio.pcm.v1", "audio.alone.v1", "audio.listen.v1"},
                  [sim, monitor, audio](EngineParts& parts, kr_store::Grants& grants) {
                    parts.own_name = "base";
                    parts.sound = sim;
                    parts.monitor = monitor;
                    parts.settings.audio = audio;
                    grants.sound = true;
                  }),
        sound(std::move(sim)) {}
  std::shared_ptr<sim::SimSound> sound;

  void told(msg::ControlMessage m) { from_host(std::move(m)); }
  kr_api::Status status() { return engine->status(); }
};

TEST(SoundStatus, NothingPlayingIsIdleAndSaysWhereTheDeskListens) {
  kr_store::settings::AudioSettings audio;
  audio.mic = true;
  SoundStatusBench b(std::make_shared<sim::SimSound>(), std::nullopt, audio);
  b.sound->mic_reason = "no virtual microphone here";
  kr_api::Status s = b.status();
  EXPECT_EQ(s.audio.now, AudioNow{AudioNow::Idle{}});
  EXPECT_EQ(s.audio.no_mic_here, "no virtual microphone here");
  EXPECT_TRUE(s.audio.mic);
  // Nobody chose, and no computer is a Windows one: where the keyboard is, so sound travels.
  EXPECT_EQ(s.audio.listen, (kr_api::ListenView{std::nullopt, false, false, false}));
  EXPECT_TRUE(s.audio.follow);
  EXPECT_TRUE(s.travel.sound);
  EXPECT_TRUE(s.travel.mic);
  EXPECT_EQ(s.devices.sound_from, std::nullopt);
  EXPECT_FALSE(s.audio.muted_here);
  // The speakers' mute is read as it is at each status.
  b.sound->muted = true;
  EXPECT_TRUE(b.status().audio.muted_here);
  b.sound->muted = false;
  EXPECT_FALSE(b.status().audio.muted_here);

  // Where the desk listens, as the user chooses it.
  auto here = b.ask(kr_api::Request::Listen{std::nullopt, false});
  EXPECT_EQ(answer_of(here).rfind("done: ", 0), 0u);
  s = b.status();
  EXPECT_EQ(s.audio.listen, (kr_api::ListenView{std::nullopt, true, false, true}));
  EXPECT_FALSE(s.audio.follow);
  EXPECT_FALSE(s.travel.sound);

  auto on_desk = b.ask(kr_api::Request::Listen{"desk", false});
  EXPECT_EQ(answer_of(on_desk).rfind("done: ", 0), 0u);
  s = b.status();
  EXPECT_EQ(s.audio.listen, (kr_api::ListenView{"desk", false, false, true}));
  EXPECT_EQ(s.audio.seat, "desk");
  EXPECT_TRUE(s.travel.sound);
}

// The monitor goes along only once each computer's input on it is confirmed; a refusal
// changes nothing.
TEST(TravelMonitor, UnconfirmedInputsKeepTheMonitorFromTravelling) {
  struct Case {
    const char* name;
    bool own_confirmed;
    std::vector<kr_ddc::config::Peer> peers;
    std::string answer;
  };
  const std::string press = " is not confirmed; press Test by each in Settings, Monitor";
  const Case cases[] = {
      {"this computer's input",
       false,
       {{"desk", 17, true}},
       "failed: the monitor cannot travel yet: the input of this computer" + press +
           " [monitor_unconfirmed_own]"},
      {"a peer's input",
       true,
       {{"desk", 17, false}, {"tower", 18, true}},
       "failed: the monitor cannot travel yet: the input of desk" + press +
           " [monitor_unconfirmed]"},
      {"both",
       false,
       {{"desk", 17, false}, {"lab", 19, false}},
       "failed: the monitor cannot travel yet: the input of this computer, desk, lab" + press +
           " [monitor_unconfirmed]"},
      {"all confirmed",
       true,
       {{"desk", 17, true}},
       "done: a switch moves keyboard and mouse, and the monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kr_ddc::config::MonitorConfig config;
    config.own_input = 15;
    config.own_confirmed = c.own_confirmed;
    config.peers = c.peers;
    SharedMonitor monitor;
    monitor.state = config;
    SoundStatusBench b(std::make_shared<sim::SimSound>(), monitor);
    const kr_api::Response answer = travel_now(b, kr_api::Travel{true, true, false, false, true});
    EXPECT_EQ(answer_text(answer), c.answer);
    const bool moved = std::holds_alternative<kr_api::Response::Done>(answer.value);
    EXPECT_EQ(b.settings().monitor.follow, moved);
    if (const auto* f = std::get_if<kr_api::Response::Failed>(&answer.value);
        f && c.peers.size() > 1 && f->said->code == "monitor_unconfirmed") {
      EXPECT_EQ(f->said->args.at("seats"), c.own_confirmed ? "desk" : "desk, lab");
    }
  }
}

// A switch to desk by a move request: what its sound part asks of desk once keyboard and mouse
// are there.
struct SwitchBench : SoundStatusBench {
  using SoundStatusBench::SoundStatusBench;
  // Moves to desk with `travel` and takes one sound step there; the move's answer.
  std::string move(std::optional<kr_api::Travel> travel) {
    auto made = kr_rt::make_oneshot<kr_api::Response>();
    engine->handle_request(kr_api::RequestItem{kr_api::Request::Move{"desk", travel},
                                               std::chrono::steady_clock::now() + 37s,
                                               std::move(made.first)});
    deliver();
    const std::uint64_t epoch = link->sent_of<msg::Prepare>().back().epoch;
    told(msg::Ready{epoch});
    deliver();
    told(msg::Active{epoch});
    clock->advance(10);
    engine->step(clock->now_ms());
    deliver();
    auto answer = made.second.try_recv();
    return answer.ok() ? answer_text(answer.value()) : "no answer";
  }
};

// A move that takes sound but neither keyboard nor mouse: desk's sound alone comes to the headset
// here, asked for with its own epoch; the same move again moves nothing; the next computer after
// the last ends it; a keyboard move forgets it.
TEST(SwitchSound, AMoveOfSoundAloneChoosesTheComputersSoundForTheHeadset) {
  LogLines logs;
  SwitchBench b;
  auto move = [&b](std::string to, kr_api::Travel travel) {
    auto answer = b.ask(kr_api::Request::Move{std::move(to), travel});
    auto got = answer.try_recv();
    return got.ok() ? answer_text(got.value()) : std::string("no answer");
  };
  const kr_api::Travel sound_only{false, false, true, true, false};
  EXPECT_EQ(move("desk", sound_only),
            "done: desk's sound comes to the headset here; keyboard and mouse stay where they are");
  b.clock->advance(10);
  b.engine->step(b.clock->now_ms());
  b.deliver();
  const auto starts = b.link->sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 1U);
  EXPECT_TRUE(starts[0].alone);
  EXPECT_TRUE(starts[0].mic);
  EXPECT_TRUE(b.link->sent_of<msg::Prepare>().empty());  // keyboard and mouse stay
  EXPECT_TRUE(logs.has(kr_rt::log::Level::info,
                       "sound: asked desk for its sound, keyboard and mouse staying where they "
                       "are"));
  EXPECT_EQ(move("desk", sound_only), "done: what this switch moves is on desk already");
  EXPECT_EQ(move("next", sound_only), "done: desk's sound alone no longer comes to the headset");
  EXPECT_EQ(move("next", kr_api::Travel{false, false, true, false, true}),
            "done: desk's sound comes to the headset here; keyboard and mouse stay where they are");
  // A switch of keyboard and mouse forgets the sound alone chosen: the next computer is counted
  // from none again, so it is desk, where it would have ended after desk.
  EXPECT_EQ(b.move(kr_api::Travel{true, true, true, false, false}),
            "done: keyboard and mouse are on desk now");
  EXPECT_EQ(move("next", sound_only),
            "done: desk's sound comes to the headset here; keyboard and mouse stay where they are");
  EXPECT_EQ(move("next", sound_only), "done: desk's sound alone no longer comes to the headset");
}

TEST(SwitchSound, TheSwitchCarriesSoundAndMicrophoneAsItsTravelSays) {
  struct Case {
    const char* name;
    std::optional<kr_api::Travel> travel;
    bool mic_setting;
    std::optional<bool> asked_mic;  // none: desk is not asked for its sound
  };
  const Case cases[] = {
      {"sound and microphone chosen", kr_api::Travel{true, true, true, true, false}, false, true},
      {"sound without the microphone", kr_api::Travel{true, true, true, false, false}, true, false},
      {"no sound", kr_api::Travel{true, true, false, true, false}, true, std::nullopt},
      {"the settings, microphone on", std::nullopt, true, true},
      {"the settings, microphone off", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kr_store::settings::AudioSettings audio;
    audio.mic = c.mic_setting;
    SwitchBench b(std::make_shared<sim::SimSound>(), std::nullopt, audio);
    EXPECT_EQ(b.move(c.travel), "done: keyboard and mouse are on desk now");
    const auto starts = b.link->sent_of<msg::AudioStart>();
    if (!c.asked_mic) {
      EXPECT_TRUE(starts.empty());
      continue;
    }
    ASSERT_EQ(starts.size(), 1U);
    EXPECT_EQ(starts[0].mic, *c.asked_mic);
    EXPECT_FALSE(starts[0].alone);
  }
}

TEST(SwitchSound, AGameModeChangeEndsTheSoundHeardHereWhichIsAskedForAgain) {
  SwitchBench b;
  ASSERT_EQ(b.move(kr_api::Travel{true, true, true, false, false}),
            "done: keyboard and mouse are on desk now");
  ASSERT_EQ(b.link->sent_of<msg::AudioStart>().size(), 1U);
  const std::uint64_t epoch = b.link->sent_of<msg::AudioStart>()[0].epoch;
  auto game = [&](bool on) {
    auto answer = b.ask(kr_api::Request::Game{on});
    auto got = answer.try_recv();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(answer_text(got.value()).rfind("done: game mode is", 0), 0U);
  };
  // The sound heard from desk plays from a buffer sized for the old mode: it ends.
  game(true);
  EXPECT_EQ(b.link->sent_of<msg::AudioStop>(), (std::vector<msg::AudioStop>{{epoch}}));
  // The next step asks for it again.
  b.clock->advance(10);
  b.engine->step(b.clock->now_ms());
  b.deliver();
  EXPECT_EQ(b.link->sent_of<msg::AudioStart>().size(), 2U);
  // The same mode again ends nothing.
  game(true);
  EXPECT_EQ(b.link->sent_of<msg::AudioStop>().size(), 1U);
}

TEST(SwitchSound, TravelTurnsOnTheSoundOfTheSwitchInForce) {
  SwitchBench b;
  EXPECT_EQ(b.move(kr_api::Travel{true, true, false, false, false}),
            "done: keyboard and mouse are on desk now");
  EXPECT_TRUE(b.link->sent_of<msg::AudioStart>().empty());
  // Listening stays where the keyboard is, so sound goes along from now on.
  const kr_api::Response answer = travel_now(b, kr_api::Travel{true, true, true, false, false});
  EXPECT_EQ(answer_text(answer), "done: a switch moves keyboard and mouse, and the sound");
  b.clock->advance(10);
  b.engine->step(b.clock->now_ms());
  EXPECT_EQ(b.link->sent_of<msg::AudioStart>().size(), 1U);
}

// Desk's sound heard here plays with game mode's short delay once the link to desk is judged
// steady, and without it again once a round trip is uneven.
TEST(SwitchSound, TheSoundHeardHerePlaysWithTheShortDelayWhileTheLinkToItsSenderIsSteady) {
  SwitchBench b;
  ASSERT_EQ(b.move(kr_api::Travel{true, true, true, false, false}),
            "done: keyboard and mouse are on desk now");
  const auto starts = b.link->sent_of<msg::AudioStart>();
  ASSERT_EQ(starts.size(), 1U);
  b.told(msg::AudioState{starts[0].epoch, 1, false, ""});
  const auto playback = b.sound->last_playback(PlaybackKind::PeerSound);
  ASSERT_TRUE(playback);
  const std::uint64_t route = b.link->sent_of<msg::Prepare>().back().epoch;
  // Desk answers the last route ping `rtt_us` after it left, then the next ping is due.
  auto round_trip = [&](std::uint64_t rtt_us) {
    std::optional<kr_link::OtherDatagram> ping;
    for (auto it = b.link->datagrams.rbegin(); it != b.link->datagrams.rend() && !ping; ++it) {
      if (const auto* o = std::get_if<kr_link::OtherDatagram>(&it->second)) ping = *o;
    }
    ASSERT_TRUE(ping);
    kr_link::OtherDatagram reply = *ping;
    reply.flag = true;
    reply.yes_no = false;
    reply.first = 2;
    reply.word_a = static_cast<std::uint32_t>(route);
    b.clock->advance_us(rtt_us);
    b.link_event(kr_link::event::Datagram{b.host, reply, std::chrono::steady_clock::now()});
    b.advance(250);
  };
  b.advance(1);
  EXPECT_EQ(playback->device->game_hint(), false) << "the link is being measured";
  for (int i = 0; i < 7; ++i) round_trip(500);
  EXPECT_EQ(playback->device->game_hint(), false) << "seven round trips judge nothing";
  round_trip(500);
  EXPECT_EQ(playback->device->game_hint(), true);
  round_trip(7000);
  EXPECT_EQ(playback->device->game_hint(), false);
}

// A move to the computer that already has keyboard and mouse moves nothing when it carries the
// same; a changed microphone choice ends the sound route, asked for afresh with the new one.
TEST(SwitchSound, AMoveToTheSameComputerWithOnlyTheMicrophoneChangedEndsTheSound) {
  SwitchBench b;
  ASSERT_EQ(b.move(kr_api::Travel{true, true, true, false, false}),
            "done: keyboard and mouse are on desk now");
  ASSERT_EQ(b.link->sent_of<msg::AudioStart>().size(), 1U);
  const std::uint64_t epoch = b.link->sent_of<msg::AudioStart>()[0].epoch;
  auto again = [&](kr_api::Travel travel) {
    auto answer = b.ask(kr_api::Request::Move{"desk", travel});
    auto got = answer.try_recv();
    return got.ok() ? answer_text(got.value()) : "no answer";
  };
  // The same choices: nothing changes.
  EXPECT_EQ(again({true, true, true, false, false}),
            "done: what this switch moves is on desk already");
  EXPECT_TRUE(b.link->sent_of<msg::AudioStop>().empty());
  // Only the microphone changed: the sound route ends with its reason.
  EXPECT_EQ(again({true, true, true, true, false}),
            "done: what this switch moves is on desk already");
  EXPECT_EQ(b.link->sent_of<msg::AudioStop>(), (std::vector<msg::AudioStop>{{epoch}}));
  b.clock->advance(10);
  b.engine->step(b.clock->now_ms());
  b.deliver();
  ASSERT_EQ(b.link->sent_of<msg::AudioStart>().size(), 2U);
  EXPECT_TRUE(b.link->sent_of<msg::AudioStart>()[1].mic);
  // The monitor wanted where the route does not carry it is a new switch, not the same one.
  b.link->sent.clear();
  auto other = b.ask(kr_api::Request::Move{"desk", kr_api::Travel{true, true, true, true, true}});
  EXPECT_NE(answer_of(other), "done: what this switch moves is on desk already");
}

}  // namespace
}  // namespace korvaned::engine::testing
