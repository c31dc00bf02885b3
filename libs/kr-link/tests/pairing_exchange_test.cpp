#include "kr_link/net/pairing/join_exchange.hpp"
#include "kr_link/net/pairing/listen_exchange.hpp"
#include "net/pairing/pair_frame_codec.hpp"

#include "kr_sys/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

namespace kr_link::net::pairing {
namespace {

using kr_core::Platform;
using kr_core::id::SeatId;
using kr_core::id::SeatName;
using pair::PairCode;
using pair::PairError;
using pair::PairFailReason;
using pair::PairWindow;
using Kind = ListenOutcome::Kind;

SeatId key(std::uint8_t v) {
  SeatId::Bytes b{};
  b.fill(v);
  return SeatId(b);
}

Secret random_secret() {
  Secret s{};
  kr_sys::fill_random(s);
  return s;
}

// Everything one pairing connection produced, both sides.
struct ExchangeRun {
  std::optional<ListenOutcome> listen;
  std::optional<JoinOutcome> join;
  std::vector<Command> listener_commands;  // in order, frame writes included
  std::vector<Command> joiner_commands;

  std::vector<PairingEvent> listener_events() const {
    std::vector<PairingEvent> out;
    for (const auto& c : listener_commands) {
      if (const auto* e = std::get_if<Emit>(&c)) out.push_back(e->event);
    }
    return out;
  }
  std::vector<PairFrame> listener_writes() const {
    std::vector<PairFrame> out;
    for (const auto& c : listener_commands) {
      if (const auto* w = std::get_if<WriteFrame>(&c)) out.push_back(w->frame);
    }
    return out;
  }
};

using Tamper = std::function<void(PairFrame&)>;

// Two computers: "desk" has the window open, "laptop" types a code.
struct PairingTest : ::testing::Test {
  kr_rt::ManualClock clock{5'000};
  PairWindow window{clock};
  SeatId desk = key(0xd1);
  SeatId laptop = key(0x1a);

  ListenExchange::Setup listen_setup(std::optional<Secret> exported) {
    return {&window, desk, SeatName::parse("desk").value(), Platform::Windows, laptop, exported};
  }
  JoinExchange::Setup join_setup(std::uint32_t code, std::optional<Secret> exported) {
    return {PairCode{code},  laptop,           SeatName::parse("laptop").value(),
            Platform::Linux, "10.0.0.5:47400", desk,
            exported};
  }

  // Runs one connection: each side's frames reach the other in order (through `to_joiner` and
  // `to_listener` when given); a side that ends closes the connection.
  ExchangeRun connect(std::uint32_t typed, const Tamper& to_joiner = {},
                      const Tamper& to_listener = {},
                      std::optional<Secret> joiner_export = std::nullopt) {
    const Secret exported = random_secret();
    ListenExchange listener(listen_setup(exported));
    JoinExchange joiner(join_setup(typed, joiner_export ? *joiner_export : exported));
    ExchangeRun run;
    std::deque<PairFrame> to_l, to_j;
    auto carry = [](const Step& step, std::vector<Command>& log, std::deque<PairFrame>& out,
                    const Tamper& tamper) {
      for (const auto& c : step.commands) {
        log.push_back(c);
        if (const auto* w = std::get_if<WriteFrame>(&c)) {
          PairFrame f = w->frame;
          if (tamper) tamper(f);
          // Every frame crosses as bytes.
          const auto bytes = encode_pair_frame(f);
          const auto len = read_pair_frame_len(bytes);
          EXPECT_TRUE(len.ok() && len->has_value());
          auto back = decode_pair_frame((*len)->body);
          EXPECT_TRUE(back.ok());
          out.push_back(std::move(*back));
        }
      }
      return step.next;
    };
    Next j = carry(joiner.begin(), run.joiner_commands, to_l, to_listener);
    Next l = Next::ReadFrame;
    for (int guard = 0; guard < 100 && (j != Next::Done || l != Next::Done); ++guard) {
      if (l == Next::ReadFrame && !to_l.empty()) {
        PairFrame f = std::move(to_l.front());
        to_l.pop_front();
        l = carry(listener.on_frame(f), run.listener_commands, to_j, to_joiner);
      } else if (j == Next::ReadFrame && !to_j.empty()) {
        PairFrame f = std::move(to_j.front());
        to_j.pop_front();
        j = carry(joiner.on_frame(f), run.joiner_commands, to_l, to_listener);
      } else if (l == Next::AwaitPeerClose && j == Next::Done) {
        l = carry(listener.on_peer_closed(), run.listener_commands, to_j, to_joiner);
      } else if (l == Next::ReadFrame && j == Next::Done) {
        l = carry(listener.on_read_failed(), run.listener_commands, to_j, to_joiner);
      } else if (j == Next::ReadFrame && l != Next::ReadFrame) {
        // The listener wrote its last frame and finished the stream, or closed.
        j = carry(joiner.on_read_failed(), run.joiner_commands, to_l, to_listener);
      } else {
        ADD_FAILURE() << "pairing sides stuck";
        break;
      }
    }
    run.listen = listener.outcome();
    run.join = joiner.outcome();
    return run;
  }

  std::uint32_t open(std::uint32_t code) {
    return static_cast<std::uint32_t>(window.open(PairCode{code}).token);
  }
};

const PairError& join_error(const ExchangeRun& run) {
  return run.join->error();
}

TEST_F(PairingTest, RightCodePairsWithTheSameCheckCodeOnBothSides) {
  open(421'337);
  const ExchangeRun run = connect(421'337);
  ASSERT_TRUE(run.listen.has_value());
  EXPECT_EQ(run.listen->kind, Kind::Paired);
  EXPECT_FALSE(run.listen->log());
  ASSERT_TRUE(run.join.has_value());
  ASSERT_TRUE(run.join->ok()) << join_error(run).to_string();
  const PairedPeer& seen_by_laptop = run.join->value();
  EXPECT_EQ(seen_by_laptop.name.str(), "desk");
  EXPECT_EQ(seen_by_laptop.peer, desk);
  EXPECT_EQ(seen_by_laptop.platform, Platform::Windows);

  const auto events = run.listener_events();
  ASSERT_EQ(events.size(), 2u);
  const auto* paired = std::get_if<PairedEvent>(&events[0]);
  ASSERT_NE(paired, nullptr);
  EXPECT_EQ(paired->peer.name.str(), "laptop");
  EXPECT_EQ(paired->peer.peer, laptop);
  EXPECT_EQ(paired->peer.platform, Platform::Linux);
  EXPECT_EQ(paired->peer.check, seen_by_laptop.check);
  EXPECT_TRUE(std::holds_alternative<PairWindowClosedEvent>(events[1]));
  EXPECT_FALSE(window.is_open());

  // After the events: the announcement without the window, the first dial in 2 s, then this
  // side's PairHello and the end of the stream.
  const auto& lc = run.listener_commands;
  ASSERT_GE(lc.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<Announce>(lc[lc.size() - 4]));
  EXPECT_EQ(std::get<EnsureRedial>(lc[lc.size() - 3]), (EnsureRedial{laptop, 2'000, false}));
  EXPECT_EQ(std::get<WriteFrame>(lc[lc.size() - 2]).frame,
            PairFrame(PairHello{"desk", Platform::Windows}));
  EXPECT_TRUE(std::holds_alternative<FinishStream>(lc.back()));
  const auto log = std::find_if(lc.begin(), lc.end(),
                                [](const Command& c) { return std::holds_alternative<Log>(c); });
  ASSERT_NE(log, lc.end());
  EXPECT_EQ(std::get<Log>(*log).text, "paired with laptop (" + laptop.fingerprint() +
                                          "), which typed the code; its check code is " +
                                          paired->peer.check.fmt());

  const auto report = join_report(*run.join);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(std::get<Log>(report[0]).text, "paired with desk (" + desk.fingerprint() +
                                               "), which showed the code; its check code is " +
                                               seen_by_laptop.check.fmt());
  EXPECT_EQ(std::get<Emit>(report[1]).event, PairingEvent(PairedEvent{seen_by_laptop}));
  EXPECT_EQ(std::get<EnsureRedial>(report[2]), (EnsureRedial{desk, 0, true}));
}

TEST_F(PairingTest, HostNamesAreMadeSeatNames) {
  open(1);
  const Tamper rename = [](PairFrame& f) {
    if (auto* h = std::get_if<PairHello>(&f)) h->seat_name = "Laptop of Ann.local";
  };
  const ExchangeRun run = connect(1, {}, rename);
  const auto events = run.listener_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<PairedEvent>(events[0]).peer.name.str(), "laptop-of-ann");
}

TEST_F(PairingTest, ThreeWrongCodesCloseTheWindow) {
  open(111'111);
  struct Expect {
    PairError joiner;
    std::string notice_code;
    std::vector<std::pair<std::string, std::string>> words;
    bool closes;
  };
  const std::vector<Expect> expected = {
      {PairError::WrongCode{}, "pair_wrong_code_here", {{"left", "2"}, {"tries", "3"}}, false},
      {PairError::WrongCode{}, "pair_wrong_code_here", {{"left", "1"}, {"tries", "3"}}, false},
      {PairError::Burned{}, "pair_burned_here", {}, true},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const ExchangeRun run = connect(222'222);
    ASSERT_FALSE(run.join->ok());
    EXPECT_EQ(join_error(run), expected[i].joiner) << i;
    EXPECT_EQ(run.listen->kind, Kind::Failed);
    EXPECT_EQ(run.listen->error, PairError(PairError::WrongCode{}));
    const auto events = run.listener_events();
    ASSERT_EQ(events.size(), expected[i].closes ? 2u : 1u) << i;
    const auto& notice = std::get<PairFailedEvent>(events[0]).notice;
    EXPECT_EQ(notice.code, expected[i].notice_code);
    EXPECT_EQ(notice.words, expected[i].words);
    if (i == 0) {
      EXPECT_EQ(notice.text,
                "a wrong code was typed on another computer: 2 of 3 tries left on "
                "this code");
    }
    EXPECT_EQ(window.is_open(), !expected[i].closes);
  }
  // The right code no longer finds a window.
  const ExchangeRun late = connect(111'111);
  EXPECT_EQ(join_error(late), PairError(PairError::Expired{}));
  EXPECT_EQ(late.listener_writes(), std::vector<PairFrame>{PairFailed{PairFailReason::NoWindow}});
  EXPECT_TRUE(late.listener_events().empty());
}

TEST_F(PairingTest, RightCodeAfterTwoWrongOnesStillPairs) {
  open(765'432);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(join_error(connect(765'433)), PairError(PairError::WrongCode{}));
  const ExchangeRun run = connect(765'432);
  EXPECT_TRUE(run.join->ok());
  EXPECT_EQ(run.listen->kind, Kind::Paired);
}

TEST_F(PairingTest, TwoConnectionsOfARelayInTheMiddleDoNotPair) {
  // The relay knows no code: each side's proof is tied to its own TLS connection.
  open(55);
  const ExchangeRun run = connect(55, {}, {}, random_secret());
  EXPECT_EQ(join_error(run), PairError(PairError::WrongCode{}));
  EXPECT_TRUE(window.is_open());
  EXPECT_EQ(window.window_for_pake()->token, 1u);
}

TEST_F(PairingTest, ConfirmAsFirstFrameBreaksTheProtocolWithoutATry) {
  open(9);
  ListenExchange listener(listen_setup(random_secret()));
  const Step step = listener.on_frame(Confirm{random_secret(), random_secret()});
  EXPECT_EQ(step.next, Next::Done);
  EXPECT_TRUE(step.commands.empty());
  EXPECT_EQ(listener.outcome()->kind, Kind::Broken);
  EXPECT_EQ(listener.outcome()->log()->text,
            "a pairing connection broke the protocol; it was closed");
  // All three tries remain.
  EXPECT_EQ(join_error(connect(8)), PairError(PairError::WrongCode{}));
  EXPECT_EQ(std::get<PairFailedEvent>(connect(8).listener_events()[0]).notice.words[0].second, "1");
}

TEST_F(PairingTest, ConfirmWithoutNonceIsAnOlderComputerAndCountsNoTry) {
  open(31);
  const Tamper drop_nonce = [](PairFrame& f) {
    if (auto* c = std::get_if<Confirm>(&f)) c->nonce.reset();
  };
  const ExchangeRun run = connect(31, {}, drop_nonce);
  EXPECT_EQ(run.listen->error, PairError(PairError::Outdated{}));
  EXPECT_EQ(run.listen->log()->text,
            "a pairing attempt failed: the other computer runs an older korvane, which shows no "
            "check code to compare: update korvane there, then pair again");
  const auto writes = run.listener_writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1], PairFrame(PairFailed{PairFailReason::Outdated}));
  const auto events = run.listener_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<PairFailedEvent>(events[0]).notice,
            (LinkNotice{"a computer with an older korvane tried to pair with this one: update "
                        "korvane there, then pair again",
                        "pair_outdated_here",
                        {}}));
  EXPECT_EQ(join_error(run), PairError(PairError::Outdated{}));
  // Still three tries: the right code pairs after two wrong ones.
  for (int i = 0; i < 2; ++i) connect(32);
  EXPECT_TRUE(connect(31).join->ok());
}

TEST_F(PairingTest, WindowClosedBeforeTheHelloPairsNothing) {
  open(77);
  const Tamper close_first = [this](PairFrame& f) {
    if (std::holds_alternative<PairHello>(f)) window.close(false, 0);
  };
  const ExchangeRun run = connect(77, {}, close_first);
  EXPECT_EQ(run.listen->error, PairError(PairError::Expired{}));
  EXPECT_EQ(run.listener_writes().back(), PairFrame(PairFailed{PairFailReason::NoWindow}));
  EXPECT_TRUE(run.listener_events().empty());
  EXPECT_EQ(join_error(run), PairError(PairError::Expired{}));
}

TEST_F(PairingTest, WindowOlderThanTenMinutesTakesNoPairing) {
  open(12);
  clock.advance(600'000);
  const ExchangeRun run = connect(12);
  EXPECT_EQ(run.listener_writes(), std::vector<PairFrame>{PairFailed{PairFailReason::NoWindow}});
  EXPECT_EQ(join_error(run), PairError(PairError::Expired{}));
}

TEST_F(PairingTest, JoinerChecksTheListenersProof) {
  open(600);
  const std::vector<std::pair<const char*, Tamper>> cases = {
      {"nonce that does not open the commitment",
       [](PairFrame& f) {
         if (auto* c = std::get_if<Confirm>(&f)) (*c->nonce)[0] ^= 1;
       }},
      {"forged MAC",
       [](PairFrame& f) {
         if (auto* c = std::get_if<Confirm>(&f)) c->mac[31] ^= 1;
       }},
      {"no nonce",
       [](PairFrame& f) {
         if (auto* c = std::get_if<Confirm>(&f)) c->nonce.reset();
       }},
  };
  for (const auto& [what, tamper] : cases) {
    window.open(PairCode{600});
    const ExchangeRun run = connect(600, tamper);
    EXPECT_EQ(join_error(run), PairError(PairError::Mismatch{})) << what;
  }
}

TEST_F(PairingTest, ListenerWithoutCommitmentIsOutdated) {
  open(3);
  const Tamper drop = [](PairFrame& f) {
    if (auto* p = std::get_if<Pake>(&f)) p->commit.reset();
  };
  EXPECT_EQ(join_error(connect(3, drop)), PairError(PairError::Outdated{}));
}

TEST_F(PairingTest, JoinerReadsEveryRefusalReason) {
  const std::vector<std::pair<PairFailReason, PairError>> cases = {
      {PairFailReason::Other, PairError::RefusedUnknown{}},
      {PairFailReason::WrongCode, PairError::WrongCode{}},
      {PairFailReason::NoWindow, PairError::Expired{}},
      {PairFailReason::Burned, PairError::Burned{}},
      {PairFailReason::Outdated, PairError::Outdated{}},
      {pair::pair_fail_reason(7), PairError::RefusedUnknown{}},
  };
  for (const auto& [reason, error] : cases) {
    JoinExchange joiner(join_setup(1, random_secret()));
    joiner.begin();
    EXPECT_EQ(joiner.on_frame(PairFailed{reason}).next, Next::Done);
    EXPECT_EQ(joiner.outcome()->error(), error);
  }
}

TEST_F(PairingTest, JoinerRefusesItsOwnKeyAndAMissingOne) {
  auto same = join_setup(1, random_secret());
  same.listener = laptop;
  JoinExchange own(same);
  EXPECT_EQ(own.begin().next, Next::Done);
  EXPECT_EQ(own.outcome()->error(), PairError(PairError::ThisComputer{}));

  auto none = join_setup(1, random_secret());
  none.listener.reset();
  JoinExchange missing(none);
  const Step step = missing.begin();
  EXPECT_TRUE(step.commands.empty());
  EXPECT_EQ(missing.outcome()->error(), PairError(PairError::BrokeOff{"10.0.0.5:47400"}));
}

TEST_F(PairingTest, JoinerFailuresOfTheConnection) {
  struct Case {
    const char* what;
    std::function<Step(JoinExchange&)> event;
    PairError error;
  };
  const std::vector<Case> cases = {
      {"read failed", [](JoinExchange& j) { return j.on_read_failed(); },
       PairError::BrokeOff{"10.0.0.5:47400"}},
      {"bad frame", [](JoinExchange& j) { return j.on_bad_frame(); },
       PairError::BrokeOff{"10.0.0.5:47400"}},
      {"write failed", [](JoinExchange& j) { return j.on_write_failed(); },
       PairError::BrokeOff{"10.0.0.5:47400"}},
      {"frame of another kind", [](JoinExchange& j) { return j.on_frame(PairHello{}); },
       PairError::BrokeOff{"10.0.0.5:47400"}},
      {"30 s", [](JoinExchange& j) { return j.on_deadline(); },
       PairError::TooSlow{"10.0.0.5:47400"}},
  };
  for (const auto& c : cases) {
    JoinExchange joiner(join_setup(1, random_secret()));
    const Step first = joiner.begin();
    ASSERT_EQ(first.commands.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<OpenStream>(first.commands[0]));
    const auto& pake = std::get<Pake>(std::get<WriteFrame>(first.commands[1]).frame);
    EXPECT_EQ(pake.msg.size(), kSpakeMessageSize);
    EXPECT_FALSE(pake.commit);
    EXPECT_EQ(c.event(joiner).next, Next::Done) << c.what;
    EXPECT_EQ(joiner.outcome()->error(), c.error) << c.what;
  }
  const auto report = join_report(JoinOutcome(kr_core::Err{PairError(PairError::TooSlow{"b:2"})}));
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(std::get<Log>(report[0]).text,
            "pairing failed: b:2 took too long to answer: try again");
  EXPECT_EQ(std::get<Emit>(report[1]).event,
            PairingEvent(PairFailedEvent{PairError(PairError::TooSlow{"b:2"}).notice()}));
}

TEST_F(PairingTest, ListenerBreaksOnARefusedSpakeMessageOrAFailedExport) {
  open(4);
  {
    ListenExchange listener(listen_setup(random_secret()));
    const Step step = listener.on_frame(Pake{{0x53, 1, 2, 3}, std::nullopt});
    EXPECT_EQ(step.next, Next::Done);
    ASSERT_EQ(step.commands.size(), 1u);  // its own Pake went out first
    EXPECT_EQ(listener.outcome()->kind, Kind::Broken);
  }
  {
    ListenExchange listener(listen_setup(std::nullopt));
    const Spake2 joiner = start_spake(4);
    const Step step =
        listener.on_frame(Pake{{joiner.message().begin(), joiner.message().end()}, {}});
    EXPECT_EQ(step.next, Next::Done);
    EXPECT_EQ(listener.outcome()->kind, Kind::Broken);
  }
}

TEST_F(PairingTest, ListenerEndsQuietlyWhenTheConnectionEnds) {
  open(4);
  {
    ListenExchange listener(listen_setup(random_secret()));
    EXPECT_EQ(listener.on_read_failed().next, Next::Done);
    EXPECT_EQ(listener.outcome()->kind, Kind::Ended);
    EXPECT_FALSE(listener.outcome()->log());
  }
  {
    // The last PairHello cannot be written: Ended, though the pairing was already reported.
    const Secret exported = random_secret();
    ListenExchange listener(listen_setup(exported));
    JoinExchange joiner(join_setup(4, exported));
    auto frame_of = [](const Step& step) {
      for (const auto& c : step.commands) {
        if (const auto* w = std::get_if<WriteFrame>(&c)) return w->frame;
      }
      ADD_FAILURE() << "no frame written";
      return PairFrame{};
    };
    const Step pake = listener.on_frame(frame_of(joiner.begin()));
    const Step confirm = listener.on_frame(frame_of(joiner.on_frame(frame_of(pake))));
    const Step hello = listener.on_frame(frame_of(joiner.on_frame(frame_of(confirm))));
    ASSERT_EQ(hello.next, Next::AwaitPeerClose);
    EXPECT_EQ(listener.outcome()->kind, Kind::Paired);
    EXPECT_EQ(listener.on_write_failed().next, Next::Done);
    EXPECT_EQ(listener.outcome()->kind, Kind::Ended);
  }
}

}  // namespace
}  // namespace kr_link::net::pairing
