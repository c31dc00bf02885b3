// The requests that change where the desk listens or choose another computer's sound alone, on
// the whole engine.

#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include "kr_store/settings/settings.hpp"
#include "kr_test/engine_fixture.hpp"
#include "kr_test/ids.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_rt::log::Level;

// An engine called base with four paired computers, all connected: desk (1) and tower (2) take
// the choice and may have the sound, lab (3) takes it but may not have the sound, and old (4)
// does not take it.
struct ListenBench : EngineBench {
  LogLines logs;
  ListenBench()
      : EngineBench({}, [](EngineParts& parts, kr_store::Grants&) { parts.own_name = "base"; }) {
    add_peer(2, "tower", true);
    add_peer(3, "lab", false);
    add_peer(4, "old", true);
    up(1, "desk", true);
    up(2, "tower", true);
    up(3, "lab", true);
    up(4, "old", false);
    link->sent.clear();
  }
  void add_peer(std::uint8_t n, const char* name, bool sound) {
    kr_store::Grants grants;
    grants.sound = sound;
    roster->roster.peers.push_back(kr_store::PeerRecord{seat(n), kr_test::name(name),
                                                        kr_core::Platform::Linux, grants,
                                                        std::nullopt, std::nullopt, 0});
  }
  void up(std::uint8_t n, const char* name, bool takes, std::vector<std::string> more = {}) {
    msg::Hello hello;
    hello.seat_name = name;
    hello.platform = kr_core::Platform::Linux;
    if (takes) hello.features.push_back("audio.listen.v1");
    for (auto& f : more) hello.features.push_back(f);
    link_event(kr_link::event::Up{
        hello, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 4711), seat(n)});
  }
  void told(std::uint8_t n, msg::ControlMessage m) {
    link_event(kr_link::event::Message{seat(n), std::move(m)});
  }
};

// The answer that came at once; an empty one when none came.
kr_api::Response answer(kr_rt::OnceReceiver<kr_api::Response> receiver) {
  auto got = receiver.try_recv();
  EXPECT_TRUE(got.ok());
  return got.ok() ? got.value() : kr_api::Response{};
}

std::string answer_text(const kr_api::Response& r) {
  if (const auto* d = std::get_if<kr_api::Response::Done>(&r.value)) return "done: " + d->message;
  if (const auto* f = std::get_if<kr_api::Response::Failed>(&r.value)) {
    return "failed: " + f->message + (f->said ? " [" + f->said->code + "]" : "");
  }
  return "other";
}

TEST(Listen, TheRequests) {
  ListenBench b;
  b.up(1, "desk", true, {"audio.alone.v1"});
  using L = kr_api::Request::Listen;
  struct Case {
    std::variant<L, kr_api::Request::SoundOnly, kr_api::Request::SoundStop> request;
    std::string answer;
  };
  const std::string mic_stays = "and the headset's microphone stays ([audio] mic is off)";
  const std::vector<Case> cases = {
      {L{std::nullopt, false},
       "done: sound stays on each computer: the desk listens on each one's own speakers"},
      {L{"tower", true},
       "done: the Bluetooth headset moves to the computer in use, and no sound crosses"},
      {L{"mini", false},
       "failed: no paired computer is called mini: run `korvane peers` for the names "
       "[peer_unknown]"},
      {L{"", false}, ""},  // not a seat name: refused with the parse's sentence
      {L{"base", false},
       "done: the desk listens on base: the sound of the computer in use plays there, " +
           mic_stays},
      {kr_api::Request::SoundOnly{"tower"},
       "failed: tower's korvane cannot send its sound without the keyboard: install the same "
       "version there [sound_alone_older]"},
      {kr_api::Request::SoundStop{}, "done: no other computer's sound was playing in the headset"},
      {kr_api::Request::SoundOnly{"desk"},
       "done: desk's sound comes to the headset here; keyboard and mouse stay where they are"},
      {kr_api::Request::SoundOnly{"base"},
       "done: desk's sound no longer comes to the headset; this computer's own plays"},
      {L{"tower", false},
       "done: the desk listens on tower: the sound of the computer in use plays there, " +
           mic_stays},
      {kr_api::Request::SoundOnly{"desk"},
       "failed: the desk listens on tower, not on this computer: choose its sound there "
       "[sound_alone_elsewhere]"},
  };
  for (const auto& c : cases) {
    kr_api::Response r =
        std::visit([&](const auto& req) { return answer(b.ask(kr_api::Request{req})); }, c.request);
    if (c.answer.empty()) {
      EXPECT_EQ(answer_text(r).rfind("failed: ", 0), 0u) << answer_text(r);
      EXPECT_NE(answer_text(r).find("[peer_unknown]"), std::string::npos) << answer_text(r);
    } else {
      EXPECT_EQ(answer_text(r), c.answer);
    }
  }
  EXPECT_TRUE(b.logs.has(Level::info, "sound: desk's sound alone was stopped"));
  // No sound route is left: the status's sound is idle.
  EXPECT_EQ(b.engine->status().audio.now, kr_api::AudioNow{kr_api::AudioNow::Idle{}});

  // A paired computer that is not connected.
  b.link_event(kr_link::event::Down{seat(1), "gone", false});
  ASSERT_TRUE(std::holds_alternative<kr_api::Response::Done>(
      answer(b.ask(kr_api::Request{L{std::nullopt, false}})).value));
  EXPECT_EQ(answer_text(answer(b.ask(kr_api::Request{kr_api::Request::SoundOnly{"desk"}}))),
            "failed: desk is not connected; is korvaned running there? [sound_alone_offline]");
}

}  // namespace
}  // namespace korvaned::engine::testing
