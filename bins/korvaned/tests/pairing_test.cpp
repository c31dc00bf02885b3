// Pairing alone: the window, joining, the check code and what the link says of them, with a
// recording context and a link that records what pairing asks of it.

#include <gtest/gtest.h>
#include <asio/ip/udp.hpp>

#include "engine/pairing/pairing.hpp"
#include "kr_api/request_item.hpp"
#include "kr_api/status.hpp"
#include "kr_test/answers.hpp"
#include "recording_context.hpp"

namespace korvaned::engine::testing {
namespace {

using kr_api::Request;
using kr_api::Response;
using kr_api::Said;

// Pairing on "lap", where "desk" is paired already.
struct PairingBench {
  RecordingContext ctx;
  std::shared_ptr<PairingLink> pairing = std::make_shared<PairingLink>();
  pairing::Pairing part{ctx, ctx, *pairing, ctx.problems, ctx.waiting, ctx};
  SeatId host = seat(1);

  PairingBench() {
    ctx.link_in_use = pairing;
    ctx.pair(host, "desk");
  }
  kr_rt::OnceReceiver<Response> ask(
      Request request, std::chrono::milliseconds left = std::chrono::milliseconds(37000)) {
    auto made = kr_rt::make_oneshot<Response>();
    kr_api::RequestItem item{std::move(request), std::chrono::steady_clock::now() + left,
                             std::move(made.first)};
    EXPECT_TRUE(part.answer(item));
    return std::move(made.second);
  }
  Response answer(Request r) {
    auto got = ask(std::move(r)).try_recv();
    EXPECT_TRUE(got.ok());
    return got.ok() ? got.value() : Response{};
  }
  // The status members pairing fills, and the problems.
  kr_api::Status status() {
    kr_api::Status out;
    part.fill_status(out);
    out.problems.assign(ctx.problems.texts().begin(), ctx.problems.texts().end());
    return out;
  }
  void link_event(kr_link::LinkEvent e) { EXPECT_TRUE(part.on_link_event(e)); }
  std::size_t saves_asked() { return static_cast<std::size_t>(std::exchange(ctx.roster_saves, 0)); }
  kr_link::event::Paired paired(std::uint8_t n, std::string name, std::uint32_t check) {
    return kr_link::event::Paired{
        std::move(name), asio::ip::udp::endpoint(asio::ip::make_address("10.0.0.2"), 47400),
        seat(n), check, kr_core::Platform::Linux};
  }
};

TEST(Pairing, TakesOnlyWhatIsPairing) {
  PairingBench b;
  auto made = kr_rt::make_oneshot<Response>();
  kr_api::RequestItem lock{Request{Request::Lock{}}, std::chrono::steady_clock::now(),
                           std::move(made.first)};
  EXPECT_FALSE(b.part.answer(lock));
  kr_link::LinkEvent down = kr_link::event::Down{b.host, "", false};
  EXPECT_FALSE(b.part.on_link_event(down));
  EXPECT_FALSE(made.second.try_recv().ok());
  EXPECT_EQ(b.part.deadline(), std::nullopt);
}

TEST(Pairing, TypedCodesAndAddresses) {
  PairingBench b;
  struct Case {
    std::string code;
    std::optional<std::string> to;
    std::string answer;  // empty: the join starts
  };
  const std::string bad_code =
      "failed: a pairing code is six digits, as the other computer shows it [pair_bad_code]";
  const std::vector<Case> cases = {
      {"123-456", std::nullopt, ""},
      {"12 34 56", std::nullopt, ""},
      {"123456", std::string("192.168.1.20:47400"), ""},
      {"12345", std::nullopt, bad_code},
      {"1234567", std::nullopt, bad_code},
      {"12a456", std::nullopt, bad_code},
      {"\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5\xd9\xa6", std::nullopt, bad_code},
      {"123456", std::string("somewhere"),
       "failed: somewhere is not an address: give it as host:port, as `korvane status` shows on "
       "that computer, for example 192.168.1.20:47400 [peer_bad_address]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto reply = b.ask(Request::PairJoin{c.code, c.to});
    auto got = reply.try_recv();
    if (c.answer.empty()) {
      EXPECT_FALSE(got.ok());  // parked until the join ends
      EXPECT_EQ(b.pairing->joins.back(),
                (std::pair<std::uint32_t, std::optional<std::string>>{123456, c.to}));
    } else {
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(answer_text(got.value()), c.answer);
    }
  }
  EXPECT_EQ(b.pairing->joins.size(), 3u);

  b.pairing->join_error = kr_link::LinkError::of(kr_link::LinkError::Kind::PairingUnderWay);
  auto under_way = std::get<Response::Failed>(b.answer(Request::PairJoin{"123456", {}}).value);
  EXPECT_EQ(under_way.said, Said::make("pair_under_way"));
  b.pairing->join_error = kr_link::LinkError::with_text(kr_link::LinkError::Kind::Message, "no");
  auto failed = std::get<Response::Failed>(b.answer(Request::PairJoin{"123456", {}}).value);
  EXPECT_EQ(failed.message, "pairing could not start: no");
  EXPECT_EQ(failed.said, Said::make("pair_failed").with("why", "no"));
}

TEST(Pairing, RejectCancelAndWhatEndsAWindow) {
  PairingBench b;
  EXPECT_EQ(answer_text(b.answer(Request::PairReject{"1234 5678"})),
            "done: no computer waits with that check code: nothing was paired");
  EXPECT_EQ(answer_text(b.answer(Request::PairCancel{})), "done: the pairing window is closed");
  EXPECT_EQ(b.status().last_pairing, std::nullopt);  // no window was open

  // Proved with no request waiting: the window ends, joined.
  (void)b.answer(Request::PairOpen{});
  b.link_event(b.paired(3, "mini", 12'345'678));
  auto last = b.status().last_pairing;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->code, "123 456");
  EXPECT_EQ(std::get<kr_api::PairingOutcome::Joined>(last->outcome.value).check.name, "mini");
  EXPECT_EQ(answer_text(b.answer(Request::PairReject{"1234 5678"})),
            "done: mini was not paired: the check codes must match. Pair again, and if they "
            "differ again, something on this network may be in the middle");
  EXPECT_EQ(b.saves_asked(), 0u);

  // A failure just before the window closes names why it closed; one older than a second not.
  struct Case {
    std::uint64_t after_ms;
    std::string why;
  };
  for (const Case& c : std::vector<Case>{{1'000, "the code was wrong"},
                                         {1'001, "it closed before a computer joined"}}) {
    (void)b.answer(Request::PairOpen{});
    b.link_event(kr_link::event::PairFailed{{"the code was wrong", "pair_failed", {}}});
    EXPECT_EQ(b.ctx.problems.texts().front(), "pairing failed: the code was wrong");
    b.ctx.now_ms += c.after_ms;
    b.link_event(kr_link::event::PairWindowClosed{});
    EXPECT_EQ(std::get<kr_api::PairingOutcome::Closed>(b.status().last_pairing->outcome.value).why,
              c.why);
    EXPECT_EQ(b.status().pairing, std::nullopt);
  }
  // A later success drops the failure's problem.
  b.link_event(b.paired(4, "tower", 1));
  EXPECT_EQ(b.status().problems, std::vector<std::string>{});
}

TEST(Pairing, AReceivedNameWithAControlCharacterIsNotRepeated) {
  PairingBench b;
  b.link_event(b.paired(3, "mini\x1b[2J", 7));
  EXPECT_EQ(answer_text(b.answer(Request::PairReject{"0000 0007"})),
            "done:  was not paired: the check codes must match. Pair again, and if they differ "
            "again, something on this network may be in the middle");
}

TEST(Pairing, ConfirmedItIsPairedWithEveryGrantAndItsAddress) {
  PairingBench b;
  b.link_event(b.paired(3, "desk", 12'345));
  EXPECT_EQ(b.status().pair_check->name, "desk-2");  // "desk" is paired already
  EXPECT_EQ(answer_text(b.answer(Request::PairConfirm{"0001 2345"})),
            "done: desk-2 is paired: it may type, move the pointer, switch the monitor and share "
            "the clipboard here. The two connect once its check code is confirmed on desk-2 too");
  EXPECT_EQ(b.saves_asked(), 1u);
  EXPECT_EQ(b.pairing->kept_dialing, std::vector<SeatId>{seat(3)});
  const auto& peers = b.ctx.shared_roster.roster.peers;
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].id, seat(3));
  EXPECT_EQ(peers[1].name.view(), "desk-2");
  ASSERT_TRUE(peers[1].last_addr);
  EXPECT_EQ(*peers[1].last_addr, pairing::socket_addr_of(b.paired(3, "desk", 0).addr));
  EXPECT_TRUE(peers[1].grants.keyboard && peers[1].grants.pointer && peers[1].grants.monitor &&
              peers[1].grants.clipboard);
  EXPECT_EQ(b.status().pair_check, std::nullopt);
}

// A pairing the roster cannot save holds until korvaned stops and is answered as failed, never
// as done: after a restart the computer is not paired.
TEST(Pairing, AConfirmedPairingThatCannotBeSavedIsAnsweredFailed) {
  PairingBench b;
  b.ctx.save_fails = kr_store::RosterNotSaved{};
  b.link_event(b.paired(3, "mini", 12'345));
  const Response answer = b.answer(Request::PairConfirm{"0001 2345"});
  EXPECT_EQ(answer_text(answer),
            "failed: mini is paired only until korvaned stops: the list of paired computers could "
            "not be saved (the list of paired computers is no longer being saved), so mini is not "
            "paired when korvaned starts next. Make room in korvane's data folder or make it "
            "writable, then pair again [peers_not_saved]");
  // It holds in memory meanwhile: listed, and dialed.
  const auto& peers = b.ctx.shared_roster.roster.peers;
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].name.view(), "mini");
  EXPECT_EQ(b.pairing->kept_dialing, std::vector<SeatId>{seat(3)});
}

TEST(Pairing, ItsNextStepIsTheEarlierOfTheCheckCodeAndTheWindow) {
  PairingBench b;
  b.link_event(b.paired(3, "mini", 5));  // no window open: it waits for its check code alone
  (void)b.answer(Request::PairOpen{});
  const std::uint64_t check_ends = 1000 + pairing::kCheckWaitMs;
  const std::uint64_t window_ends = 1000 + 600'000;
  EXPECT_EQ(b.part.deadline(), check_ends);
  b.part.step(check_ends - 1);
  EXPECT_TRUE(b.status().pair_check);
  b.ctx.now_ms = check_ends;
  b.part.step(check_ends);
  EXPECT_EQ(b.status().pair_check, std::nullopt);
  const Said* said = b.ctx.problems.said(b.ctx.problems.texts().front());
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, Said::make("pair_check_expired").with("seat", "mini"));
  EXPECT_EQ(b.part.deadline(), window_ends);
  b.part.step(window_ends - 1);
  EXPECT_TRUE(b.status().pairing);
  b.part.step(window_ends);
  EXPECT_EQ(std::get<kr_api::PairingOutcome::Closed>(b.status().last_pairing->outcome.value).why,
            "its code expired after 10 minutes");
  EXPECT_EQ(b.part.deadline(), std::nullopt);
}

}  // namespace
}  // namespace korvaned::engine::testing
